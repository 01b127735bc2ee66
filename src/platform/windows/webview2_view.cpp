// A window's WebView2 controller: made from the one environment, laid over the window's client
// area, its settings per kind of window, the program's pages served from the embedded files, the
// page API's messages, page-load notifications and the end of its renderer.
#include <shlwapi.h>

#include <utility>

#include "kit/debug_log.hpp"
#include "kit/url.hpp"
#include "platform/page_api.hpp"
#include "platform/sign_in_view.hpp"
#include "platform/windows/webview2_callback.hpp"
#include "platform/windows/webview2_page_text.hpp"
#include "platform/windows/webview2_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

using json = nlohmann::json;
using Kind = WindowOptions::Kind;
using State = WebView2Shell::State;

using Target = WindowRef;

// Answers the page's command `id`, on the UI thread, to the document that asked, if it is still
// there. Callable from any thread, once.
std::function<void(CommandResult)> replier(const Target& target, std::uint64_t id,
                                           std::uint64_t document) {
    return [target, id, document](CommandResult result) {
        if (id == 0) return;
        auto shell = target.shell.lock();
        if (!shell) return;
        std::string text = reply_json(id, result);
        (*shell)->windows->post([target, document, text = std::move(text)] {
            auto [state, w] = target.get();
            if (!w || w->document != document) return;
            w->view->PostWebMessageAsJson(widen(text).c_str());
        });
    };
}

void take_page_message(State& state, const std::shared_ptr<PageWindow>& w, const Target& target,
                       ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR raw = nullptr;
    // Only the page API's strings; anything else a page posts is not ours to read.
    if (FAILED(args->TryGetWebMessageAsString(&raw)) || raw == nullptr) return;
    const std::size_t length = wcslen(raw);
    if (length > MAX_PAGE_MESSAGE_BYTES) {
        CoTaskMemFree(raw);
        debug_log("window " + w->label + " sent a page message of " + std::to_string(length) +
                  " characters; dropped");
        return;
    }
    const std::string text = take_co_string(raw);
    auto framed = unframe_page_message(text, w->secret);
    if (!framed) {
        // Once per window: a page's own scripts may post as often as they like.
        if (!std::exchange(w->told_keyless, true))
            debug_log("window " + w->label +
                      ": page messages without the page API's key are dropped");
        return;
    }
    LPWSTR source = nullptr;
    // The address WebView2 reports for the document that posted, never one the page names.
    std::string url = SUCCEEDED(args->get_Source(&source)) ? take_co_string(source) : std::string();
    if (w->options.kind == Kind::Asset) url = from_webview_url(url);
    auto reply = replier(target, framed->id, w->document);
    auto message = decode_page_message(framed->body);
    if (!message) {
        reply(std::unexpected(message.error()));
        return;
    }
    if (message->kind == PageMessage::Kind::HideWindow) {
        // The one window operation a page may use, and only a page of the program.
        if (w->options.kind != Kind::Asset || !is_asset_url(url)) {
            reply(std::unexpected("hideWindow not allowed on window " + w->label));
            return;
        }
        state.windows->hide(w->label);
        reply(json(nullptr));
        return;
    }
    if (!state.handlers.on_command) {
        reply(std::unexpected(std::string("no command handler")));
        return;
    }
    state.handlers.on_command(CommandCall{w->label, std::move(url), std::move(message->command),
                                          std::move(message->args)},
                              std::move(reply));
}

void answer_asset_request(State& state, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(&request)) || !request) return;
    const AssetResponse answer = asset_response(state.config.pages, uri_of(request.Get()));
    ComPtr<IStream> body;
    if (!answer.body.empty()) {
        // A copy: the stream is the runtime's to read whenever it likes.
        body.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                      static_cast<UINT>(answer.body.size())));
    }
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(state.environment->CreateWebResourceResponse(
            body.Get(), answer.status, widen(answer.reason).c_str(), widen(answer.headers).c_str(),
            &response)))
        args->put_Response(response.Get());
}

// `url`: where the load goes (Started), or the document now shown (Committed, Finished).
void page_load(State& state, PageWindow& w, PageLoad load, std::string url) {
    if (!state.handlers.on_page_load) return;
    // The handler may close the window: copies.
    const std::string label = w.label;
    state.handlers.on_page_load(label, url, load);
}

void apply_settings(const State& state, PageWindow& w) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(w.view->get_Settings(&settings)) || !settings) return;
    const Kind kind = w.options.kind;
    // Sign-in windows get no message channel at all; the others need it for the page API.
    settings->put_IsWebMessageEnabled(kind != Kind::SignIn);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(state.config.developer_tools);
    if (kind != Kind::SignIn) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
    }
}

void wire_events(State& state, const std::shared_ptr<PageWindow>& window) {
    PageWindow& w = *window;
    const Target target{state.self, window};
    EventRegistrationToken token{};
    const Kind kind = w.options.kind;

    w.view->add_NavigationStarting(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2NavigationStartingEventHandler,
            [target](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                auto [state, w] = target.get();
                if (!w) return S_OK;
                const std::string to = uri_of(args);
                // The program's pages stay on the program's pages.
                if (w->options.kind == Kind::Asset && !is_asset_url(from_webview_url(to))) {
                    debug_log("window " + w->label + " refused to open " + address_for_log(to));
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                // Sign-in windows and their pop-ups, redirects included: HTTPS and the extra
                // origins only.
                if (w->options.kind == Kind::SignIn &&
                    !sign_in_navigation_allowed(to, w->options.extra_origins)) {
                    debug_log("sign-in window refused to go to " + address_for_log(to));
                    args->put_Cancel(TRUE);
                    return S_OK;
                }
                w->page_loaded = false;
                // Until the new document commits, the view's Source is still the old one's.
                page_load(*state, *w, PageLoad::Started,
                          w->options.kind == Kind::Asset ? from_webview_url(to) : to);
                return S_OK;
            })
            .Get(),
        &token);

    w.view->add_SourceChanged(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2SourceChangedEventHandler,
            [target](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*) -> HRESULT {
                auto [state, w] = target.get();
                if (w) state->remember_url(w->label, view_source(*w));
                return S_OK;
            })
            .Get(),
        &token);

    // Committed: ContentLoading comes once the new document replaced the old one and before any
    // of its scripts (ours included) run, so from here on what the page says is the new
    // document's. SourceChanged would also come for same-document moves (pushState, fragments),
    // which replace nothing.
    w.view->add_ContentLoading(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2ContentLoadingEventHandler,
            [target](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
                auto [state, w] = target.get();
                if (!w) return S_OK;
                ++w->document;
                state->remember_url(w->label, view_source(*w));
                page_load(*state, *w, PageLoad::Committed, view_source(*w));
                return S_OK;
            })
            .Get(),
        &token);

    // Finished, loaded or failed, as on the other systems.
    w.view->add_NavigationCompleted(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2NavigationCompletedEventHandler,
            [target](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) -> HRESULT {
                auto [state, w] = target.get();
                if (!w) return S_OK;
                w->page_loaded = true;
                auto events = std::move(w->waiting_events);
                w->waiting_events.clear();
                for (const auto& e : events) w->view->PostWebMessageAsJson(widen(e).c_str());
                page_load(*state, *w, PageLoad::Finished, view_source(*w));
                return S_OK;
            })
            .Get(),
        &token);

    if (kind != Kind::SignIn) {
        w.view->add_WebMessageReceived(
            KIVO_WEBVIEW2_CALLBACK(
                ICoreWebView2WebMessageReceivedEventHandler,
                [target](ICoreWebView2*,
                         ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                    auto [state, w] = target.get();
                    if (w) take_page_message(*state, w, target, args);
                    return S_OK;
                })
                .Get(),
            &token);
        // No page of the program and no bridge page opens a window.
        w.view->add_NewWindowRequested(
            KIVO_WEBVIEW2_CALLBACK(
                ICoreWebView2NewWindowRequestedEventHandler,
                [target](ICoreWebView2*,
                         ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                    args->put_Handled(TRUE);
                    auto [state, w] = target.get();
                    const std::string to = uri_of(args);
                    if (w)
                        debug_log("window " + w->label + " refused to open " + address_for_log(to));
                    return S_OK;
                })
                .Get(),
            &token);
    }

    if (kind == Kind::Asset) {
        // Requests for the program's origin, from every part of the page.
        w.view->AddWebResourceRequestedFilter(
            widen(std::string(WEBVIEW_ASSET_ORIGIN) + "/*").c_str(),
            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        w.view->add_WebResourceRequested(
            KIVO_WEBVIEW2_CALLBACK(
                ICoreWebView2WebResourceRequestedEventHandler,
                [target](ICoreWebView2*,
                         ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                    auto [state, w] = target.get();
                    if (w && state->environment) answer_asset_request(*state, args);
                    return S_OK;
                })
                .Get(),
            &token);
    }

    // A renderer that ended (or hangs) leaves its page blank until it loads again: the core
    // decides when. The browser process's end takes every view with it (webview2_shell.cpp).
    w.view->add_ProcessFailed(
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2ProcessFailedEventHandler,
            [target](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                auto [state, w] = target.get();
                if (!w) return S_OK;
                COREWEBVIEW2_PROCESS_FAILED_KIND failure{};
                if (FAILED(args->get_ProcessFailedKind(&failure))) return S_OK;
                on_process_failed(*state, w->label, failure);
                return S_OK;
            })
            .Get(),
        &token);

    // No page, bridge or sign-in window included, saves anything on the user's disk. The log
    // names the host only (the address may carry a token).
    ComPtr<ICoreWebView2_4> view4;
    if (SUCCEEDED(w.view->QueryInterface(IID_ICoreWebView2_4, &view4)) && view4) {
        view4->add_DownloadStarting(
            KIVO_WEBVIEW2_CALLBACK(
                ICoreWebView2DownloadStartingEventHandler,
                [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                    args->put_Cancel(TRUE);
                    args->put_Handled(TRUE);
                    ComPtr<ICoreWebView2DownloadOperation> download;
                    std::string host;
                    if (SUCCEEDED(args->get_DownloadOperation(&download)) && download)
                        host = url_host(uri_of(download.Get()));
                    debug_log("download refused from " +
                              (host.empty() ? std::string("a page") : host));
                    return S_OK;
                })
                .Get(),
            &token);
    }
}

void set_up_view(State& state, const std::shared_ptr<PageWindow>& window,
                 ICoreWebView2Controller* controller, std::function<void(PageWindow&)> then) {
    PageWindow& w = *window;
    w.controller = controller;
    if (FAILED(controller->get_CoreWebView2(&w.view)) || !w.view) {
        debug_log("window " + w.label + ": its controller has no web view");
        controller->Close();
        w.controller.Reset();
        return;
    }
    RECT client{};
    GetClientRect(w.hwnd, &client);
    controller->put_Bounds(client);
    controller->put_IsVisible(TRUE);
    if (w.options.transparent) {
        // The page's own background shows through where it paints nothing.
        ComPtr<ICoreWebView2Controller2> controller2;
        if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2, &controller2)) &&
            controller2)
            controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    apply_settings(state, w);
    wire_events(state, window);
    if (w.options.kind == Kind::SignIn) guard_sign_in(state, window);
    then(w);
}

}  // namespace

std::string view_source(const PageWindow& w) {
    if (!w.view) return {};
    LPWSTR source = nullptr;
    std::string url =
        SUCCEEDED(w.view->get_Source(&source)) ? take_co_string(source) : std::string();
    return w.options.kind == Kind::Asset ? from_webview_url(url) : url;
}

void send_event(PageWindow& w, std::string text) {
    if (w.ready && (w.options.kind != Kind::Asset || w.page_loaded)) {
        w.view->PostWebMessageAsJson(widen(text).c_str());
        return;
    }
    if (w.waiting_events.size() == PageWindow::MAX_WAITING_EVENTS) w.waiting_events.pop_front();
    w.waiting_events.push_back(std::move(text));
}

void start_controller(State& state, const std::shared_ptr<PageWindow>& window,
                      std::function<void(PageWindow&)> then, std::function<void()> failed) {
    const Target target{state.self, window};
    const HRESULT started = state.environment->CreateCoreWebView2Controller(
        window->hwnd,
        KIVO_WEBVIEW2_CALLBACK(
            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [target, then, failed](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                auto shell = target.shell.lock();
                auto w = target.window.lock();
                State* state = shell ? *shell : nullptr;
                // The window went while its controller was being made.
                if (!state || !w || state->find(w->label) != w) {
                    if (controller) controller->Close();
                    return S_OK;
                }
                if (FAILED(result) || !controller) {
                    debug_log("window " + w->label + ": no web view (" + hresult_text(result) +
                              ")");
                    if (failed) failed();
                    return S_OK;
                }
                set_up_view(*state, w, controller, then);
                if (!w->view && failed) failed();
                return S_OK;
            })
            .Get());
    if (FAILED(started)) {
        debug_log("window " + window->label + ": no web view (" + hresult_text(started) + ")");
        if (failed) failed();
    }
}

void load_first_page(State& state, PageWindow& w) {
    const std::string script = window_script(w.options, w.secret);
    auto go = [shell = std::weak_ptr<State*>(state.self), label = w.label](PageWindow& w) {
        w.view->Navigate(widen(to_webview_url(w.options.url)).c_str());
        w.ready = true;
        auto pending = std::move(w.pending);
        w.pending.clear();
        for (auto& task : pending) task(w);
        auto s = shell.lock();
        if (!s) return;
        State& state = **s;
        // The shared profile's work waited for a view.
        auto tasks = std::move(state.profile_tasks);
        state.profile_tasks.clear();
        for (auto& task : tasks) task(w.view.Get());
    };
    if (script.empty()) {
        go(w);
        return;
    }
    // The first load waits until the scripts are registered, so that its document has them.
    const Target target{state.self, state.find(w.label)};
    const HRESULT added = w.view->AddScriptToExecuteOnDocumentCreated(
        widen(script).c_str(),
        KIVO_WEBVIEW2_CALLBACK(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                               [target, go](HRESULT result, LPCWSTR) -> HRESULT {
                                   auto [state, w] = target.get();
                                   if (!w) return S_OK;
                                   if (FAILED(result))
                                       debug_log("window " + w->label +
                                                 ": its scripts were refused (" +
                                                 hresult_text(result) + ")");
                                   go(*w);
                                   return S_OK;
                               })
            .Get());
    if (FAILED(added)) {
        debug_log("window " + w.label + ": its scripts were refused (" + hresult_text(added) + ")");
        go(w);
    }
}

}  // namespace kivo::platform
