// What the Windows desktop tests do under Wine as a person would: start a program and find its
// windows, click Wine's tray icon (explorer's "Wine System Tray" window, shown while it holds an
// icon; with no X11 tray manager running that is where notification icons go) and read and click
// the popup menu it opens.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wide_text.hpp"

namespace kivo::wine_desktop {

using namespace std::chrono_literals;

template <typename Check>
bool eventually(Check check, std::chrono::milliseconds wait = 10s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        if (check()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return check();
}

// A program started from its folder, killed at the end of the test if it still runs.
class Process {
  public:
    // `output`: a file for its standard output and standard error.
    explicit Process(const std::filesystem::path& program,
                     const std::optional<std::filesystem::path>& output = std::nullopt) {
        std::wstring command = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        HANDLE file = INVALID_HANDLE_VALUE;
        if (output) {
            SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
            file = CreateFileW(output->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
            startup.hStdOutput = startup.hStdError = file;
        }
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, output.has_value(), 0,
                            nullptr, program.parent_path().c_str(), &startup, &info_))
            info_ = {};
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    ~Process() {
        if (info_.hProcess == nullptr) return;
        if (running()) {
            TerminateProcess(info_.hProcess, 99);
            WaitForSingleObject(info_.hProcess, 5000);  // the kill completes asynchronously
        }
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }
    bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
    // Nothing while it still runs after `wait`.
    std::optional<DWORD> exit_code(std::chrono::milliseconds wait) const {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

  private:
    PROCESS_INFORMATION info_{};
};

inline std::wstring class_name(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

inline std::string window_text(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), text.size())));
    return platform::narrow(text);
}

// The top-level windows of process `id`.
inline std::vector<HWND> windows_of(DWORD id) {
    struct Search {
        DWORD id;
        std::vector<HWND> found;
    } search{id, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s->id) s->found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline HWND wine_tray() {
    return FindWindowW(nullptr, L"Wine System Tray");
}

inline bool tray_shown() {
    HWND tray = wine_tray();
    return tray != nullptr && IsWindowVisible(tray);
}

inline void click(POINT at, bool right) {
    SetCursorPos(at.x, at.y);
    std::this_thread::sleep_for(100ms);
    INPUT inputs[2]{};
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
    SendInput(2, inputs, sizeof(INPUT));
}

// The test's icon is the only one in Wine's tray, so the first square of its row.
inline POINT icon_centre() {
    RECT rect{};
    GetWindowRect(wine_tray(), &rect);
    const int side = rect.bottom - rect.top;
    return POINT{rect.left + side / 2, rect.top + side / 2};
}

inline HWND open_menu_window() {
    HWND menu = FindWindowW(L"#32768", nullptr);
    return menu != nullptr && IsWindowVisible(menu) ? menu : nullptr;
}

struct MenuItem {
    std::string text;
    bool greyed;
    POINT centre;
};

// The open popup menu's items, read from the menu itself: only in the process that owns it (Wine
// does not let another process read a menu).
inline std::vector<MenuItem> menu_items(HWND menu_window) {
    std::vector<MenuItem> items;
    auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    if (menu == nullptr) return items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[256]{};
        GetMenuStringW(menu, i, text, 256, MF_BYPOSITION);
        RECT rect{};
        GetMenuItemRect(nullptr, menu, i, &rect);
        items.push_back({platform::narrow(text),
                         (GetMenuState(menu, i, MF_BYPOSITION) & MF_GRAYED) != 0,
                         POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}});
    }
    return items;
}

inline std::vector<MenuItem> right_click_menu() {
    click(icon_centre(), true);
    HWND menu = nullptr;
    eventually([&] { return (menu = open_menu_window()) != nullptr; });
    return menu ? menu_items(menu) : std::vector<MenuItem>{};
}

}  // namespace kivo::wine_desktop
