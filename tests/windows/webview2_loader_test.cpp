// The WebView2 SDK as this build uses it: WebView2.h compiles with MinGW, and the package's
// WebView2Loader.dll (shipped beside kivo.exe, copied beside this test) loads from the program's
// folder and has the entry points the program calls. With no WebView2 runtime installed (Wine has
// none), the loader and the environment say so as a value, told apart from a missing or foreign
// loader file.
#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>

#include "platform/windows/webview2_environment.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

TEST(WebView2Loader, LoadsBesideTheProgramAndReportsAMissingRuntime) {
    static_assert(std::is_abstract_v<ICoreWebView2>);
    auto loader = WebView2Loader::load(WebView2Loader::program_folder());
    ASSERT_TRUE(loader) << loader.error().describe();
    auto version = loader->runtime_version();
    ASSERT_FALSE(version) << "a WebView2 runtime under Wine?";
    EXPECT_EQ(version.error().problem, WebView2Problem::RuntimeMissing);
    EXPECT_TRUE(FAILED(version.error().code)) << version.error().code;
    EXPECT_NE(version.error().describe().find("no WebView2 runtime"), std::string::npos);
}

TEST(WebView2Loader, TellsAMissingLoaderFromAForeignFile) {
    TempDir empty;
    auto missing = WebView2Loader::load(empty.path());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().problem, WebView2Problem::LoaderMissing);
    EXPECT_EQ(missing.error().code, ERROR_MOD_NOT_FOUND);

    // A module by that name without the entry points: this test program itself.
    TempDir foreign;
    fs::copy_file(WebView2Loader::program_folder() / L"kivo_webview2_tests.exe",
                  foreign.path() / L"WebView2Loader.dll");
    auto wrong = WebView2Loader::load(foreign.path());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().problem, WebView2Problem::LoaderIncomplete);
}

// Counts the loader's calls; nothing else.
class CountingHandler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!IsEqualIID(id, IID_IUnknown) &&
            !IsEqualIID(id, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment*) override {
        ++calls;
        return S_OK;
    }
    ULONG references = 1;
    int calls = 0;
};

// The loader's own answer when asked for an environment with no runtime, as the program reads it.
TEST(WebView2Loader, EnvironmentCreationSaysTheRuntimeIsMissing) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto loader = WebView2Loader::load(WebView2Loader::program_folder());
    ASSERT_TRUE(loader) << loader.error().describe();
    TempDir profile;
    CountingHandler handler;
    auto started = loader->create_environment(profile.path(), nullptr, &handler);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().problem, WebView2Problem::RuntimeMissing)
        << started.error().describe();
    EXPECT_EQ(handler.references, 1u) << "the loader kept a reference to the handler";
    CoUninitialize();
}

TEST(WebView2Environment, ProfileFolderIsUnderLocalAppData) {
    const auto folder = webview2_user_data_folder();
    ASSERT_TRUE(folder);
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(*folder, fs::path(local) / L"kivo" / L"WebView2");
}

TEST(WebView2Environment, StartWithoutARuntimeAnswersOnceWithRuntimeMissing) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    auto loader = WebView2Loader::load(WebView2Loader::program_folder());
    ASSERT_TRUE(loader) << loader.error().describe();
    TempDir profile;
    int ready_calls = 0;
    auto started = start_webview2_environment(*loader, profile.path() / L"WebView2",
                                              [&](auto) { ++ready_calls; });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().problem, WebView2Problem::RuntimeMissing);
    // Nothing comes later through the message loop either.
    const ULONGLONG end = GetTickCount64() + 500;
    while (GetTickCount64() < end) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    EXPECT_EQ(ready_calls, 0);
    CoUninitialize();
}

}  // namespace
}  // namespace kivo::platform
