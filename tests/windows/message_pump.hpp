// The Windows desktop tests' wait: dispatch this thread's messages until something holds.
#pragma once

#include <windows.h>

#include <functional>

namespace kivo::platform {

// Dispatches this thread's messages until `done` holds or the time is up.
inline bool pump_until(const std::function<bool()>& done, DWORD timeout_ms = 10000) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (GetTickCount64() >= end) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace kivo::platform
