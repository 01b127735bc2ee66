#include "platform/windows/webview2_loader.hpp"

#include <cstdio>
#include <vector>

namespace kivo::platform {

namespace {

template <typename Function>
Function entry_point(HMODULE module, const char* name) {
    // The SDK's header gives each entry point's exact type; the DLL exports them by these names.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::string WebView2Failure::describe() const {
    char code_text[16];
    std::snprintf(code_text, sizeof code_text, "0x%08lx", static_cast<unsigned long>(code));
    switch (problem) {
        case WebView2Problem::LoaderMissing:
            return std::string("WebView2Loader.dll could not be loaded (") + code_text + ")";
        case WebView2Problem::LoaderIncomplete:
            return "WebView2Loader.dll lacks the WebView2 entry points";
        case WebView2Problem::RuntimeMissing:
            return std::string("no WebView2 runtime is installed (") + code_text + ")";
        case WebView2Problem::EnvironmentFailed:
            return std::string("the WebView2 environment could not be created (") + code_text + ")";
    }
    return "WebView2 failed";
}

std::filesystem::path WebView2Loader::program_folder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);  // truncated: a long path
    }
}

std::expected<WebView2Loader, WebView2Failure> WebView2Loader::load(
    const std::filesystem::path& folder) {
    const std::filesystem::path dll = folder / L"WebView2Loader.dll";
    // A full path with LOAD_WITH_ALTERED_SEARCH_PATH: the DLL and what it needs come from its own
    // folder and the system, never from the current folder.
    Module module(LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        return std::unexpected(
            WebView2Failure{WebView2Problem::LoaderMissing, static_cast<long>(GetLastError())});
    }
    auto version = entry_point<decltype(&GetAvailableCoreWebView2BrowserVersionString)>(
        module.get(), "GetAvailableCoreWebView2BrowserVersionString");
    auto create = entry_point<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        module.get(), "CreateCoreWebView2EnvironmentWithOptions");
    if (!version || !create)
        return std::unexpected(WebView2Failure{WebView2Problem::LoaderIncomplete, 0});
    return WebView2Loader(std::move(module), version, create);
}

std::expected<std::wstring, WebView2Failure> WebView2Loader::runtime_version() const {
    LPWSTR text = nullptr;
    const HRESULT result = version_(nullptr, &text);
    // Older loaders report a missing runtime as success with no version, newer ones as a failure
    // (not documented either way): both mean there is no runtime to use.
    if (FAILED(result) || text == nullptr) {
        if (text) CoTaskMemFree(text);
        return std::unexpected(WebView2Failure{
            WebView2Problem::RuntimeMissing,
            static_cast<long>(FAILED(result) ? result : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))});
    }
    std::wstring version(text);
    CoTaskMemFree(text);
    return version;
}

std::expected<void, WebView2Failure> WebView2Loader::create_environment(
    const std::filesystem::path& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) const {
    const HRESULT result = create_(nullptr, user_data_folder.c_str(), options, done);
    if (SUCCEEDED(result)) return {};
    // The loader's documented answer when it finds no runtime.
    const bool missing = result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    return std::unexpected(WebView2Failure{
        missing ? WebView2Problem::RuntimeMissing : WebView2Problem::EnvironmentFailed,
        static_cast<long>(result)});
}

}  // namespace kivo::platform
