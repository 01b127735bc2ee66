// Sign-in windows on WebView2. A person types a password there, so, as on the other systems:
//  - the title names the host of the page shown, and says when the connection is not secure;
//  - the page, its frames and its pop-ups go only to HTTPS addresses and the configured extra
//    origins (the top-level check is in webview2_view.cpp's NavigationStarting);
//  - a page may open one pop-up, only when the user asked for it (a click or a key), in a window
//    of ours on the same environment, so the provider's page keeps its window.opener; a pop-up
//    opens none. Pop-ups close with their sign-in window.
#include "kit/debug_log.hpp"
#include "kit/url.hpp"
#include "platform/sign_in_view.hpp"
#include "platform/windows/webview2_callback.hpp"
#include "platform/windows/webview2_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

using State = WebView2Shell::State;

// The size of a pop-up whose page asks for none.
constexpr int POPUP_WIDTH = 500;
constexpr int POPUP_HEIGHT = 640;

using Target = WindowRef;

void show_title(const PageWindow& w) {
    LPWSTR source = nullptr;
    const std::string url = SUCCEEDED(w.view->get_Source(&source)) ? take_co_string(source) : "";
    // A pop-up shows its page's own title before the host.
    const std::string& base = w.opener.empty() ? w.options.title : w.document_title;
    SetWindowTextW(w.hwnd, widen(sign_in_title(base, url, w.secure)).c_str());
}

void refuse(ICoreWebView2NewWindowRequestedEventArgs* args) {
    // Handled with no new window: window.open gets a window that never loads.
    args->put_Handled(TRUE);
}

// Opens the pop-up `uri` asked for by the sign-in window `opener`.
void open_popup(State& state, const std::shared_ptr<PageWindow>& opener,
                ICoreWebView2NewWindowRequestedEventArgs* request) {
    ComPtr<ICoreWebView2NewWindowRequestedEventArgs> args(request);
    ComPtr<ICoreWebView2Deferral> deferral;
    if (!state.environment || FAILED(args->GetDeferral(&deferral)) || !deferral) {
        refuse(args.Get());
        return;
    }
    WindowOptions o;
    o.label = opener->label + "/pop-up-" + std::to_string(++state.popup_serial);
    o.title.clear();
    o.width = POPUP_WIDTH;
    o.height = POPUP_HEIGHT;
    o.kind = WindowOptions::Kind::SignIn;
    o.extra_origins = opener->options.extra_origins;
    // The size the page asked for, if any.
    ComPtr<ICoreWebView2WindowFeatures> features;
    BOOL has_size = FALSE;
    UINT32 width = 0;
    UINT32 height = 0;
    if (SUCCEEDED(args->get_WindowFeatures(&features)) && features &&
        SUCCEEDED(features->get_HasSize(&has_size)) && has_size &&
        SUCCEEDED(features->get_Width(&width)) && SUCCEEDED(features->get_Height(&height)) &&
        width > 0 && height > 0) {
        o.width = static_cast<int>(std::min<UINT32>(width, 4096));
        o.height = static_cast<int>(std::min<UINT32>(height, 4096));
    }
    auto made = make_page_window(state, o);
    if (!made) {
        debug_log("sign-in pop-up not made: " + made.error());
        refuse(args.Get());
        deferral->Complete();
        return;
    }
    auto popup = *made;
    popup->opener = opener->label;
    opener->popups.push_back(popup->label);
    SetWindowLongPtrW(popup->hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(opener->hwnd));
    start_controller(
        state, popup,
        [args, deferral](PageWindow& p) {
            // Set up (settings, guards) before it is handed over, as the runtime asks; never
            // navigated by us: the opener's request loads it.
            args->put_NewWindow(p.view.Get());
            deferral->Complete();
            p.ready = true;
        },
        [args, deferral, shell = std::weak_ptr<State*>(state.self), label = popup->label] {
            refuse(args.Get());
            deferral->Complete();
            if (auto s = shell.lock()) (*s)->windows->close(label);
        });
}

}  // namespace

void guard_sign_in(State& state, const std::shared_ptr<PageWindow>& window) {
    PageWindow& w = *window;
    const Target target{state.self, window};
    EventRegistrationToken token{};

    // Frames too: HTTPS and the extra origins only.
    w.view->add_FrameNavigationStarting(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2NavigationStartingEventHandler,
            [target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                auto [state, w] = target.get();
                const std::string to = uri_of(args);
                if (!w || sign_in_navigation_allowed(to, w->options.extra_origins)) return S_OK;
                debug_log("sign-in window refused a frame of " + address_for_log(to));
                args->put_Cancel(TRUE);
                return S_OK;
            })
            .Get(),
        &token);

    // WebView2 loads nothing over a certificate it does not trust unless the host lets it
    // (ServerCertificateErrorDetected, which this program never handles), so an HTTPS document
    // that is not the error page came over a verified connection.
    w.view->add_ContentLoading(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2ContentLoadingEventHandler,
            [target](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) -> HRESULT {
                auto [state, w] = target.get();
                if (!w) return S_OK;
                BOOL error_page = TRUE;
                LPWSTR source = nullptr;
                const std::string url =
                    SUCCEEDED(w->view->get_Source(&source)) ? take_co_string(source) : "";
                w->secure = SUCCEEDED(args->get_IsErrorPage(&error_page)) && !error_page &&
                            url.starts_with("https://");
                show_title(*w);
                return S_OK;
            })
            .Get(),
        &token);

    w.view->add_DocumentTitleChanged(
        KIVO_WEBVIEW2_CALLBACK(ICoreWebView2DocumentTitleChangedEventHandler,
                               [target](ICoreWebView2*, IUnknown*) -> HRESULT {
                                   auto [state, w] = target.get();
                                   if (!w || w->opener.empty()) return S_OK;
                                   LPWSTR title = nullptr;
                                   w->document_title = SUCCEEDED(w->view->get_DocumentTitle(&title))
                                                           ? take_co_string(title)
                                                           : "";
                                   show_title(*w);
                                   return S_OK;
                               })
            .Get(),
        &token);

    // The page called window.close(): a pop-up goes; the sign-in window itself is the user's
    // (or the watcher's) to close.
    w.view->add_WindowCloseRequested(
        KIVO_WEBVIEW2_CALLBACK(ICoreWebView2WindowCloseRequestedEventHandler,
                               [target](ICoreWebView2*, IUnknown*) -> HRESULT {
                                   auto [state, w] = target.get();
                                   if (w && !w->opener.empty()) {
                                       const std::string label = w->label;
                                       state->windows->post(
                                           [state, label] { state->windows->close(label); });
                                   }
                                   return S_OK;
                               })
            .Get(),
        &token);

    w.view->add_NewWindowRequested(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2NewWindowRequestedEventHandler,
            [target](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                auto [state, w] = target.get();
                const std::string to = uri_of(args);
                // A sign-in pop-up's query carries the flow's state and codes: the log gets the
                // address without it.
                const std::string shown = address_for_log(to);
                if (!w) {
                    refuse(args);
                    return S_OK;
                }
                if (!w->opener.empty()) {
                    debug_log("sign-in pop-up refused to open " + shown);
                    refuse(args);
                    return S_OK;
                }
                BOOL by_user = FALSE;
                if (FAILED(args->get_IsUserInitiated(&by_user)) || !by_user) {
                    debug_log("sign-in window refused a pop-up the user did not ask for: " + shown);
                    refuse(args);
                    return S_OK;
                }
                if (!sign_in_navigation_allowed(to, w->options.extra_origins)) {
                    debug_log("sign-in window refused a pop-up to " + shown);
                    refuse(args);
                    return S_OK;
                }
                debug_log("sign-in pop-up " + shown);
                open_popup(*state, w, args);
                return S_OK;
            })
            .Get(),
        &token);
}

}  // namespace kivo::platform
