// WebView2Loader.dll, loaded at run time from the program's own folder (MinGW cannot link the
// SDK's static loader), and the two entry points the shell needs: the installed runtime's version
// and the creation of an environment. A missing DLL, a DLL without those entry points and a
// missing runtime are told apart, so the caller can say the right thing to the user.
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace kivo::platform {

enum class WebView2Problem {
    LoaderMissing,      // WebView2Loader.dll is not beside the program (or would not load)
    LoaderIncomplete,   // it lacks an entry point: a broken or foreign file
    RuntimeMissing,     // no WebView2 runtime is installed
    EnvironmentFailed,  // the runtime is there but refused to start
};

struct WebView2Failure {
    WebView2Problem problem;
    // The system's code for it: a Win32 error for the DLL, an HRESULT from the loader.
    long code = 0;
    // For logs, in English; what the user is told is decided by the caller.
    std::string describe() const;
};

class WebView2Loader {
  public:
    // Loads the DLL from `folder` by its full path, never through the DLL search path.
    static std::expected<WebView2Loader, WebView2Failure> load(const std::filesystem::path& folder);
    // The folder of the running program, where the DLL ships.
    static std::filesystem::path program_folder();

    // The installed runtime's version ("120.0.2210.91"), or RuntimeMissing.
    std::expected<std::wstring, WebView2Failure> runtime_version() const;
    // Starts creating an environment; `done` is called on this thread's message loop. A failure
    // to start (a missing runtime among them) comes back here and `done` is then not called.
    std::expected<void, WebView2Failure> create_environment(
        const std::filesystem::path& user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const;

  private:
    struct FreeModule {
        void operator()(HMODULE module) const { FreeLibrary(module); }
    };
    using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, FreeModule>;
    WebView2Loader(Module module, decltype(&GetAvailableCoreWebView2BrowserVersionString) version,
                   decltype(&CreateCoreWebView2EnvironmentWithOptions) create)
        : module_(std::move(module)), version_(version), create_(create) {}

    Module module_;
    decltype(&GetAvailableCoreWebView2BrowserVersionString) version_;
    decltype(&CreateCoreWebView2EnvironmentWithOptions) create_;
};

}  // namespace kivo::platform
