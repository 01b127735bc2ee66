// WebView2Loader.dll for kivo.exe's own test under Wine, which has no WebView2 runtime: the
// loader's two entry points answer with the stand-in runtime of the shell's tests. Its controllers
// are made, and every navigation and reload loads (starts, commits, completes), by themselves on
// the program's UI thread a moment after the shell asks, as the runtime's would. Nothing is
// rendered and no page script runs, so nothing a page would say ever comes.
#include <map>
#include <string>

#include "webview2_double.hpp"

namespace {

using namespace kivo::webview2_double;

ComPtr<FakeEnvironment> g_environment;
ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> g_asked;
// How many of each view's recorded calls have been acted on.
std::map<FakeView*, std::size_t> g_done;

void CALLBACK answer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_asked) {
        auto done = std::move(g_asked);
        done->Invoke(S_OK, g_environment.Get());
    }
    g_environment->complete_controllers();
    for (const auto& controller : g_environment->controllers) {
        FakeView* view = controller->view.Get();
        std::size_t& done = g_done[view];
        while (done < view->calls.size()) {
            const std::string call = view->calls[done++];
            if (call.starts_with("navigate "))
                view->load(call.substr(9));
            else if (call == "reload")
                view->load(view->source);
        }
    }
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR,
                                                                               LPWSTR* version) {
    *version = co_string("0.0.0.0 stand-in");
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    if (!g_environment) {
        g_environment = make<FakeEnvironment>();
        // On the calling thread, the program's UI thread, from its message loop.
        SetTimer(nullptr, 0, 20, answer);
    }
    g_asked = done;
    return S_OK;
}
