// The WebView2 SDK as this build uses it: WebView2.h compiles with MinGW, and the package's
// WebView2Loader.dll (shipped beside kivo.exe, copied beside this test) loads and exports the
// entry points the program will call through the header's function types. With no WebView2
// runtime installed (Wine has none), the loader says so instead of giving a version.
#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <gtest/gtest.h>

#include <type_traits>

namespace {

TEST(WebView2Loader, LoadsAndReportsAMissingRuntime) {
    static_assert(std::is_abstract_v<ICoreWebView2>);
    HMODULE loader = LoadLibraryW(L"WebView2Loader.dll");
    ASSERT_NE(loader, nullptr) << "error " << GetLastError();
    auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions"));
    auto version_of = reinterpret_cast<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
        GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString"));
    EXPECT_NE(create, nullptr);
    ASSERT_NE(version_of, nullptr);

    LPWSTR version = nullptr;
    const HRESULT result = version_of(nullptr, &version);
    EXPECT_TRUE(FAILED(result) || version == nullptr) << "a WebView2 runtime under Wine?";
    if (version != nullptr) CoTaskMemFree(version);
    FreeLibrary(loader);
}

}  // namespace
