#include "platform/windows/console.hpp"

#include <windows.h>

#include <cstdio>

namespace kivo::platform {

void use_parent_console() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    // The C runtime's streams were set up without a console: open them on it now.
    if (std::freopen("CONOUT$", "w", stdout) == nullptr) return;
    if (std::freopen("CONOUT$", "w", stderr) == nullptr) return;
}

}  // namespace kivo::platform
