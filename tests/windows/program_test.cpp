// kivo.exe itself under Wine on a private display, with the shell tests' stand-in for the WebView2
// runtime as its WebView2Loader.dll (Wine has no runtime; the stand-in loads every page at once
// and runs no page script): the program starts as it does on Windows, with its tray icon in
// Wine's tray and its two windows hidden; a key pressed anywhere reaches its dispatcher through
// the low-level hook; a second start hands over and brings the settings window up; and "Thoát
// Kivo" in the tray menu ends it with 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/windows/webview2_loader.hpp"
#include "support/temp_dir.hpp"
#include "windows/wine_desktop.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace wine_desktop;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The settings window: the program's window of 520 × 680 (at Wine's 96 DPI) titled "Kivo".
HWND settings_window(DWORD process) {
    for (HWND window : windows_of(process)) {
        RECT client{};
        GetClientRect(window, &client);
        if (window_text(window) == "Kivo" && client.right == 520 && client.bottom == 680)
            return window;
    }
    return nullptr;
}

TEST(KivoProgram, StartsHandsOverToASecondStartAndQuitsFromTheTray) {
    // The build puts the tests in tests/ under the folder of kivo.exe.
    const fs::path tests = platform::WebView2Loader::program_folder();
    test::TempDir folder;
    fs::copy_file(tests.parent_path() / L"kivo.exe", folder.path() / L"kivo.exe");
    fs::copy_file(tests / L"webview2_standin" / L"WebView2Loader.dll",
                  folder.path() / L"WebView2Loader.dll");
    const fs::path log = folder.path() / L"kivo.log";
    SetEnvironmentVariableW(L"KIVO_DEBUG", L"1");

    ASSERT_FALSE(tray_shown());
    Process kivo(folder.path() / L"kivo.exe", log);
    ASSERT_TRUE(kivo.started());
    ASSERT_TRUE(eventually(tray_shown, 30s)) << "no tray icon\n" << read_file(log);
    HWND settings = settings_window(kivo.id());
    ASSERT_NE(settings, nullptr) << read_file(log);
    for (HWND window : windows_of(kivo.id()))
        EXPECT_FALSE(IsWindowVisible(window)) << window_text(window) << " is visible at start";

    // Esc pressed (for the program, by someone at the keyboard): the hook, the recogniser and the
    // dispatcher of kivo.exe take it.
    INPUT esc[2]{};
    esc[0].type = esc[1].type = INPUT_KEYBOARD;
    esc[0].ki.wVk = esc[1].ki.wVk = VK_ESCAPE;
    esc[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, esc, sizeof(INPUT)), 2u);
    EXPECT_TRUE(eventually([&] {
        return read_file(log).find("kivo: key action Escape") != std::string::npos;
    })) << read_file(log);

    {
        Process second(folder.path() / L"kivo.exe");
        ASSERT_TRUE(second.started());
        EXPECT_EQ(second.exit_code(20s), std::optional<DWORD>(0));
    }
    EXPECT_TRUE(eventually([&] { return IsWindowVisible(settings) != FALSE; }, 5s))
        << "a second start did not show the settings window\n"
        << read_file(log);

    // The menu is the program's own (its items are read and clicked in the tray test; Wine does
    // not let another process read them): "Thoát Kivo" is the last of its three rows.
    click(icon_centre(), true);
    HWND menu = nullptr;
    ASSERT_TRUE(eventually([&] { return (menu = open_menu_window()) != nullptr; }))
        << "the tray menu did not open";
    DWORD menu_owner = 0;
    GetWindowThreadProcessId(menu, &menu_owner);
    EXPECT_EQ(menu_owner, kivo.id());
    RECT rows{};
    GetWindowRect(menu, &rows);
    click(POINT{(rows.left + rows.right) / 2, rows.bottom - (rows.bottom - rows.top) / 6}, false);
    EXPECT_EQ(kivo.exit_code(10s), std::optional<DWORD>(0));
    EXPECT_TRUE(eventually([] { return !tray_shown(); })) << "the icon outlived the program";

    const std::string lines = read_file(log);
    // (Standard error is in text mode: its lines end in "\r\n".)
    for (const char* line :
         {"kivo: WebView2 runtime 0.0.0.0 stand-in\r\n", "kivo: keyboard listener running\r\n",
          "kivo: another start asked for the settings window\r\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line << "\n" << lines;
}

}  // namespace
}  // namespace kivo
