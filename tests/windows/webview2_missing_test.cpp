// kivo.exe itself where WebView2 is missing, under Wine on a private display (Wine has no WebView2
// runtime): it shows the system's message box before any window of its own, this test reads the
// box's title and text from the real window and clicks OK, and kivo.exe then ends with the code
// that names what is missing. Started without WebView2Loader.dll beside it, or with a foreign
// file by that name, it says so instead. A second start meanwhile hands over to the first.
#include "platform/windows/webview2_missing.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/wide_text.hpp"
#include "support/temp_dir.hpp"
#include "windows/wine_desktop.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using namespace wine_desktop;

// The build puts the tests in tests/ under the folder of kivo.exe and WebView2Loader.dll.
fs::path build_folder() {
    return WebView2Loader::program_folder().parent_path();
}

using test::TempDir;

// The visible dialog (class #32770) of process `id`, waiting up to `limit` for it.
HWND wait_for_dialog(DWORD id, std::chrono::milliseconds limit) {
    HWND found = nullptr;
    eventually(
        [&] {
            for (HWND window : windows_of(id))
                if (IsWindowVisible(window) && class_name(window) == L"#32770") found = window;
            return found != nullptr;
        },
        limit);
    return found;
}

// Every static control's text in the dialog: the message box's text is one of them.
std::string static_texts(HWND dialog) {
    std::string texts;
    EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            if (_wcsicmp(class_name(child).c_str(), L"Static") == 0)
                *reinterpret_cast<std::string*>(data) += window_text(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

struct Case {
    const char* name;
    // Fills the folder that kivo.exe is copied into.
    void (*prepare)(const fs::path& folder);
    WebView2Problem problem;
    DWORD exit_code;
    const char* says;  // a part of the text only this case has
};

const Case kCases[] = {
    // As built: the loader beside it, no runtime in Wine.
    {"runtime missing",
     [](const fs::path& folder) {
         fs::copy_file(build_folder() / L"WebView2Loader.dll", folder / L"WebView2Loader.dll");
     },
     WebView2Problem::RuntimeMissing, 3, "chưa cài"},
    {"loader missing", [](const fs::path&) {}, WebView2Problem::LoaderMissing, 4,
     "WebView2Loader.dll"},
    // A file by the loader's name that is no loader: this test program.
    {"foreign loader",
     [](const fs::path& folder) {
         fs::copy_file(WebView2Loader::program_folder() / L"kivo_webview2_missing_tests.exe",
                       folder / L"WebView2Loader.dll");
     },
     WebView2Problem::LoaderIncomplete, 4, "WebView2Loader.dll"},
};

TEST(KivoWithoutWebView2, ShowsTheMessageBoxAndExitsWithItsCode) {
    for (const Case& setup : kCases) {
        SCOPED_TRACE(setup.name);
        TempDir folder;
        fs::copy_file(build_folder() / L"kivo.exe", folder.path() / L"kivo.exe");
        setup.prepare(folder.path());

        Process kivo(folder.path() / L"kivo.exe");
        ASSERT_TRUE(kivo.started());
        HWND box = wait_for_dialog(kivo.id(), 30s);
        ASSERT_NE(box, nullptr) << "no message box; exit code "
                                << kivo.exit_code(0ms).value_or(STILL_ACTIVE);
        EXPECT_EQ(window_text(box), "Kivo");
        const std::string text = static_texts(box);
        EXPECT_NE(text.find(webview2_missing_text(setup.problem)), std::string::npos) << text;
        // What the user must read in any case: what is needed and where to get it.
        EXPECT_NE(text.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << text;
        EXPECT_NE(text.find("https://go.microsoft.com/fwlink/p/?LinkId=2124703"), std::string::npos)
            << text;
        EXPECT_NE(text.find(setup.says), std::string::npos) << text;

        // It waits for the user.
        Sleep(300);
        EXPECT_TRUE(kivo.running());
        HWND ok = GetDlgItem(box, IDOK);
        ASSERT_NE(ok, nullptr);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
        EXPECT_EQ(kivo.exit_code(20s), std::optional<DWORD>(setup.exit_code));
    }
}

// One Kivo per session holds from the very start: a second kivo.exe while the first still shows
// its message box hands over to it and ends with 0, without a box of its own.
TEST(KivoWithoutWebView2, ASecondStartHandsOverToTheFirst) {
    Process first(build_folder() / L"kivo.exe");
    ASSERT_TRUE(first.started());
    HWND box = wait_for_dialog(first.id(), 30s);
    ASSERT_NE(box, nullptr);

    Process second(build_folder() / L"kivo.exe");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.exit_code(20s), std::optional<DWORD>(0));
    EXPECT_EQ(wait_for_dialog(second.id(), 0ms), nullptr);
    EXPECT_TRUE(first.running());

    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, IDOK)));
    EXPECT_EQ(first.exit_code(20s), std::optional<DWORD>(3));
}

}  // namespace
}  // namespace kivo::platform
