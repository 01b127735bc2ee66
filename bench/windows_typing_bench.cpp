// windows.type_100_ms: 100 Vietnamese characters typed with SendInput into an edit control of this
// program under Wine, from the call until the control holds them all; the median of 5 runs (one
// with KIVO_BENCH_QUICK=1).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/sendinput_key_sender.hpp"

namespace {

// Dispatches every queued message without waiting. The edit control only takes typed characters as
// their messages are dispatched on this thread.
void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

int main() {
    HWND window =
        CreateWindowExW(0, L"STATIC", L"kivo typing bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                        600, 400, nullptr, nullptr, nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 580,
                                380, window, nullptr, nullptr, nullptr);
    SetForegroundWindow(window);
    SetFocus(edit);
    // About 300 ms of pumping, so the window is shown and focused before typing starts.
    for (int i = 0; i < 30; ++i) {
        pump();
        Sleep(10);
    }
    // 100 code points: Vietnamese words with their stacked marks.
    std::string text;
    const std::string words[] = {"Tiếng ", "Việt ", "đẹp ", "quá ", "nhỉ ", "ừ "};
    std::size_t count = 0;
    // Appends whole words until there are at least 100 code points. Each pass recounts the whole
    // text, counting every byte that is not a UTF-8 continuation byte (10xxxxxx).
    for (std::size_t i = 0; count < 100; ++i) {
        const std::string& w = words[i % std::size(words)];
        text += w;
        count = 0;
        for (std::size_t k = 0; k < text.size(); ++k)
            if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++count;
    }
    // Removes one code point at a time: end steps back over continuation bytes to the lead byte,
    // and resize cuts there.
    while (count > 100) {  // trim to exactly 100 code points
        std::size_t end = text.size() - 1;
        while ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
        --count;
    }
    auto sender = kivo::platform::make_sendinput_key_sender();
    const char* quick = std::getenv("KIVO_BENCH_QUICK");
    const int run_count = quick != nullptr && *quick != '\0' ? 1 : 5;
    std::vector<double> runs;
    for (int run = 0; run < run_count; ++run) {
        SetWindowTextW(edit, L"");
        pump();
        const auto start = std::chrono::steady_clock::now();
        // Types on another thread, so this one can keep pumping and checking the control's length.
        std::thread typist([&] { (void)sender->type_text(text); });
        const auto limit = start + std::chrono::seconds(10);
        // The length counts UTF-16 units. Each of these characters and marks is a single unit, so
        // 100 code points read as 100.
        while (GetWindowTextLengthW(edit) < 100 && std::chrono::steady_clock::now() < limit) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
            pump();
        }
        const auto end = std::chrono::steady_clock::now();
        typist.join();
        // Ten seconds without the full text fails the whole benchmark with code 1.
        if (GetWindowTextLengthW(edit) < 100) {
            std::fprintf(stderr, "windows typing bench: the text did not arrive\n");
            return 1;
        }
        runs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(runs.begin(), runs.end());
    // The middle of the sorted runs: index 2 of 5, or the only run in quick mode.
    std::printf("windows.type_100_ms: %.1f ms\n", runs[runs.size() / 2]);
    DestroyWindow(window);
    return 0;
}
