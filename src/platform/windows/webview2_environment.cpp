#include "platform/windows/webview2_environment.hpp"

// knownfolders.h needs the types of windows.h first.
#include <knownfolders.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "platform/windows/base/known_folder.hpp"

namespace kivo::platform {

namespace {

// The completion handler the loader calls once the environment exists (or failed to).
class EnvironmentCompleted final
    : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  public:
    explicit EnvironmentCompleted(WebView2EnvironmentReady ready) : ready_(std::move(ready)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) ||
            IsEqualIID(id, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
            *out = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result,
                                     ICoreWebView2Environment* environment) override {
        // Once only, whatever the loader does: the documentation promises one call but does not
        // say what a second one would mean.
        WebView2EnvironmentReady ready = std::exchange(ready_, nullptr);
        if (!ready) return S_OK;
        if (SUCCEEDED(result) && environment != nullptr) {
            ready(WebView2EnvironmentRef(environment));
        } else {
            const HRESULT code = FAILED(result) ? result : E_POINTER;
            const bool missing = code == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            ready(std::unexpected(WebView2Failure{
                missing ? WebView2Problem::RuntimeMissing : WebView2Problem::EnvironmentFailed,
                static_cast<long>(code)}));
        }
        return S_OK;
    }

    // True once `ready` was called or taken away.
    bool answered() const { return !ready_; }
    void disarm() { ready_ = nullptr; }

  private:
    ~EnvironmentCompleted() = default;
    std::atomic<ULONG> references_{1};
    WebView2EnvironmentReady ready_;
};

}  // namespace

std::optional<std::filesystem::path> webview2_user_data_folder() {
    auto local = known_folder(FOLDERID_LocalAppData);
    if (!local) return std::nullopt;
    return *local / L"kivo" / L"WebView2";
}

std::expected<void, WebView2Failure> start_webview2_environment(
    const WebView2Loader& loader, const std::filesystem::path& user_data_folder,
    WebView2EnvironmentReady ready) {
    // Asked first: the creation's own answer for a missing runtime is not documented as
    // precisely as the version query's.
    if (auto version = loader.runtime_version(); !version) return std::unexpected(version.error());
    std::error_code error;
    std::filesystem::create_directories(user_data_folder, error);
    if (error) {
        return std::unexpected(
            WebView2Failure{WebView2Problem::EnvironmentFailed, static_cast<long>(error.value())});
    }
    auto* completed = new EnvironmentCompleted(std::move(ready));
    // No options object: the defaults (the system's language, no extra browser arguments) are
    // what the program wants.
    auto started = loader.create_environment(user_data_folder, nullptr, completed);
    // One answer only: a loader that failed after calling the handler (undocumented) has
    // answered through it already; otherwise the failure is answered here and the handler can
    // no longer call.
    if (!started && completed->answered()) started = {};
    if (!started) completed->disarm();
    completed->Release();  // the loader holds its own reference while it needs one
    return started;
}

}  // namespace kivo::platform
