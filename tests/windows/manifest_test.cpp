// kivo.exe's manifest as Windows (here Wine) applies it to a program built with the same resources:
// the process is aware of each monitor's DPI (PerMonitorV2), and the common controls it loads are
// those of version 6.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>

namespace {

TEST(Manifest, PerMonitorV2DpiAwareness) {
    // The setting as the system read it from the program's activation context. Wine 8 is
    // per-monitor aware even without a manifest and knows no V2 context, so there this is what
    // shows that the manifest is read; Windows applies it to the thread's context below.
    wchar_t setting[64] = {};
    SIZE_T length = 0;
    ASSERT_TRUE(QueryActCtxSettingsW(0, nullptr,
                                     L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                     L"dpiAwareness", setting, 64, &length));
    EXPECT_STREQ(setting, L"PerMonitorV2");

    EXPECT_TRUE(IsProcessDPIAware());
    const DPI_AWARENESS_CONTEXT context = GetThreadDpiAwarenessContext();
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(context), DPI_AWARENESS_PER_MONITOR_AWARE);
    if (GetAwarenessFromDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) !=
        DPI_AWARENESS_INVALID) {
        EXPECT_TRUE(
            AreDpiAwarenessContextsEqual(context, DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
    }
}

TEST(Manifest, CommonControlsVersion6) {
    // The side-by-side assembly of version 6, not the system folder's comctl32 (version 5).
    // (Wine's copy there reports 5.81 from DllGetVersion, so its folder is what tells.)
    HMODULE comctl = LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(comctl, nullptr);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(comctl, path, MAX_PATH);
    std::wstring lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    EXPECT_NE(lower.find(L"\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6."),
              std::wstring::npos)
        << lower;
    FreeLibrary(comctl);
}

}  // namespace
