/*
 * Drives the program's WebView2 windows on top of a Win32 window layer, all through one State.
 * That State holds the windows, the shared environment, the page windows by label and a
 * mutex-guarded mirror of their addresses. create wires the window layer's events to that State
 * and starts the environment asynchronously; windows made before it answers wait, and
 * on_environment then gives each top-level one its view. The shell's own view work moves to the UI
 * thread through on_ui or post, and work for a view not yet ready is kept on the window by
 * run_or_keep. Runtime callbacks hold a weak pointer to State's self, which the destructor resets
 * first, so answers that come late are dropped.
 */
#include "platform/windows/webview2_shell.hpp"

#include <utility>

#include "kit/debug_log.hpp"
#include "kit/sync.hpp"
#include "platform/crypto.hpp"
#include "platform/windows/webview2_callback.hpp"
#include "platform/windows/webview2_page_text.hpp"
#include "platform/windows/webview2_window.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

using json = nlohmann::json;
using Kind = WindowOptions::Kind;
using State = WebView2Shell::State;
using Done = std::function<void(std::expected<void, std::string>)>;

// 128 random bits as hex: the key of one window's page API.
std::expected<std::string, std::string> new_secret() {
    std::uint8_t bytes[16];
    // Without random bytes there is no key, so the error goes back to make_page_window, which then
    // makes no window at all.
    if (auto ok = random_bytes(bytes); !ok) return std::unexpected(ok.error());
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high nibble first: byte 0xa5 gives 'a' from 0xa5 >> 4 = 10 and
    // '5' from 0xa5 & 15, so 16 bytes make 32 characters.
    for (std::uint8_t b : bytes) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

void begin_view(State& state, const std::shared_ptr<PageWindow>& window) {
    // Asks start_controller for the window's view and passes load_first_page as the step run with
    // the window.
    start_controller(
        state, window, [&state](PageWindow& w) { load_first_page(state, w); }, nullptr);
}

// Takes the answer to start_environment. On failure the error is kept for later messages, and
// every queued profile task gets null. On success the environment is stored, and each top-level
// window still without a controller gets its view.
void on_environment(State& state, std::expected<WebView2EnvironmentRef, WebView2Failure> made) {
    state.environment_pending = false;
    if (!made) {
        state.environment_error = made.error().describe();
        debug_log("WebView2: " + state.environment_error);
        // The profile's work will find no view ever: it fails now.
        auto tasks = std::move(state.profile_tasks);
        state.profile_tasks.clear();
        for (auto& task : tasks) task(nullptr);
        return;
    }
    state.environment_error.clear();
    state.environment = *made;
    // These are the windows made while the environment was pending, or the survivors of
    // browser_gone, which reset their controllers. Pop-ups, which have an opener set, are left
    // out.
    std::vector<std::shared_ptr<PageWindow>> waiting;
    for (const auto& [label, w] : state.pages)
        if (!w->controller && w->opener.empty()) waiting.push_back(w);
    for (const auto& w : waiting) begin_view(state, w);
}

// Marks the start as pending before asking, so create_window and with_profile wait for the answer
// instead of failing meanwhile. The callback's weak pointer drops an answer that arrives after the
// shell is destroyed.
std::expected<void, std::string> start_environment(State& state) {
    state.environment_pending = true;
    auto started = state.config.start_environment(
        [shell = std::weak_ptr<State*>(state.self)](
            std::expected<WebView2EnvironmentRef, WebView2Failure> made) {
            if (auto s = shell.lock()) on_environment(**s, std::move(made));
        });
    if (!started) {
        // Cleared again so that later with_profile calls answer with null at once instead of
        // queueing, and create_window logs environment_error.
        state.environment_pending = false;
        state.environment_error = started.error().describe();
        return std::unexpected(state.environment_error);
    }
    return {};
}

// Runs from on_destroyed. It removes the window from its opener's pop-up list, closes its
// controller if on_destroying has not already done so, and drops its kept view tasks. It also
// erases the window from pages and from the address mirror, then closes its own pop-ups.
void forget_window(State& state, const std::string& label) {
    auto w = state.find(label);
    if (!w) return;
    if (!w->opener.empty())
        if (auto opener = state.find(w->opener)) std::erase(opener->popups, label);
    if (w->controller) w->controller->Close();
    w->controller.Reset();
    w->view.Reset();
    w->pending.clear();
    // The pop-ups are taken before this window leaves pages. When each pop-up is forgotten, its
    // opener lookup then finds nothing to edit.
    const auto popups = std::move(w->popups);
    state.pages.erase(label);
    {
        // current_url reads urls on the calling thread without going through the UI thread, so
        // every change to urls is made under mirror_mutex.
        std::lock_guard lock(state.mirror_mutex);
        state.urls.erase(label);
    }
    // A sign-in window's pop-ups go with it.
    for (const auto& popup : popups) state.windows->close(popup);
}

// Runs `task` on the window's view now, or once its first load was asked for.
void run_or_keep(PageWindow& w, std::function<void(PageWindow&)> task) {
    // Tasks kept in pending are dropped, never run, when browser_gone or forget_window clears the
    // list.
    if (w.ready)
        task(w);
    else
        w.pending.push_back(std::move(task));
}

// Runs `task` with a view of the shared profile, now or once one exists; with null when none
// will (the environment failed).
void with_profile(State& state, std::function<void(ICoreWebView2*)> task) {
    // Any ready view will do, since every window shares the one environment's profile. The return
    // only ends the search; task returns nothing.
    for (const auto& [label, w] : state.pages)
        if (w->ready && w->view) return task(w->view.Get());
    // No environment and none coming means the start failed, so the task gets null at once.
    // Otherwise the task waits in profile_tasks, which on_environment drains with null if the
    // start fails.
    if (!state.environment && !state.environment_pending) return task(nullptr);
    state.profile_tasks.push_back(std::move(task));
}

std::string failure(std::string_view what, HRESULT hr) {
    // For example, failure("CreateCookie failed", E_INVALIDARG) gives "CreateCookie failed
    // (0x80070057)".
    return std::string(what) + " (" + hresult_text(hr) + ")";
}

// The runtime's browser process is gone, and every view with it: the pages start again on a new
// environment, at the addresses they showed, and the core hears of each window.
void browser_gone(State& state) {
    // Every view reports the same crash, and the environment is reset right below, so only the
    // first report gets past this line.
    if (!state.environment) return;  // told already by another view
    debug_log("WebView2's browser process ended: every page loads again");
    state.environment.Reset();
    std::vector<std::string> labels;
    std::vector<std::string> popups;
    for (auto& [label, w] : state.pages) {
        w->controller.Reset();
        w->view.Reset();
        w->ready = false;
        w->page_loaded = false;
        // Kept tasks and waiting events were meant for the page that died with the process, so
        // they are dropped rather than replayed on the new view.
        w->pending.clear();
        w->waiting_events.clear();
        if (!w->opener.empty()) {
            popups.push_back(label);  // its opener's page is gone: nothing to return to
            continue;
        }
        {
            std::lock_guard lock(state.mirror_mutex);
            // The last address the window showed becomes its start address, so the new view can
            // open where the page was. An empty mirrored address keeps the original options.url.
            if (auto it = state.urls.find(label); it != state.urls.end() && !it->second.empty())
                w->options.url = it->second;
        }
        labels.push_back(label);
    }
    // Closed only after the loop over pages, because closing a window can end in forget_window,
    // which erases from pages.
    for (const auto& p : popups) state.windows->close(p);
    // A failed restart is only logged. The windows stay blank, and with_profile tasks answer null
    // with environment_error.
    if (auto started = start_environment(state); !started)
        debug_log("WebView2 could not start again: " + started.error());
    // The core is told later from the message loop, and only of windows still present then. If the
    // shell has been destroyed meanwhile, self is reset, the lock fails and nobody is told.
    state.windows->post([shell = std::weak_ptr<State*>(state.self), labels] {
        auto s = shell.lock();
        if (!s || !(*s)->handlers.on_web_process_ended) return;
        for (const auto& label : labels)
            if ((*s)->find(label)) (*s)->handlers.on_web_process_ended(label);
    });
}

}  // namespace

// Converts a wide string that the runtime allocated into narrow text, then frees it with
// CoTaskMemFree as the COM convention for such out-strings requires. Null gives an empty string.
std::string take_co_string(LPWSTR text) {
    if (text == nullptr) return {};
    std::string s = narrow(text);
    CoTaskMemFree(text);
    return s;
}

std::string hresult_text(HRESULT hr) {
    char buffer[16];
    // Eight hex digits with leading zeros, so E_FAIL becomes 0x80004005. The 16-byte buffer holds
    // those 10 characters and the terminator.
    std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
    return buffer;
}

void on_process_failed(State& state, const std::string& label,
                       COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind) {
    switch (failure_kind) {
        // The browser process takes every view with it, so the label plays no part in this case.
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            browser_gone(state);
            return;
        // A renderer that hangs is treated as one that ended: the core's remedy (end the page's
        // requests, load it again) is also what brings a hung page back.
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: {
            auto w = state.find(label);
            if (!w) return;
            debug_log("window " + label + ": web process ended (" +
                      (failure_kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                           ? "exited"
                           : "unresponsive") +
                      ")");
            w->page_loaded = false;          // events wait for the page to load again
            if (!w->opener.empty()) return;  // a pop-up: the core knows nothing of it
            // Told from the message loop, not from inside the runtime's event: the handler may
            // reload the view or close the window.
            state.windows->post([shell = std::weak_ptr<State*>(state.self), label] {
                auto s = shell.lock();
                // Checked again when the task runs, since by then the window may have closed or
                // the handlers may have been replaced.
                if (s && (*s)->find(label) && (*s)->handlers.on_web_process_ended)
                    (*s)->handlers.on_web_process_ended(label);
            });
            return;
        }
        default:
            // A frame's, the GPU's or a utility process: the runtime starts them again itself.
            return;
    }
}

// Sign-in windows get no key, since window_script gives them no page API. The key is made first
// and the native window second. Only when both succeed is the PageWindow recorded in pages and its
// address in the mirror, so a failed creation leaves nothing behind.
std::expected<std::shared_ptr<PageWindow>, std::string> make_page_window(
    State& state, const WindowOptions& options) {
    std::string secret;
    if (options.kind != Kind::SignIn) {
        auto made = new_secret();
        if (!made)
            return std::unexpected("no key for window " + options.label + ": " + made.error());
        secret = std::move(*made);
    }
    if (auto made = state.windows->create_window(options); !made)
        return std::unexpected(made.error());
    auto w = std::make_shared<PageWindow>();
    w->label = options.label;
    w->options = options;
    w->secret = std::move(secret);
    w->hwnd = state.windows->handle(options.label);
    state.pages[options.label] = w;
    // The lock is held to the end of the function. The mirrored address is what current_url
    // returns until the window reports another.
    std::lock_guard lock(state.mirror_mutex);
    state.urls[options.label] = options.url;
    return w;
}

// The State lives on the heap behind a unique_ptr, so raw stays valid after the pointer moves into
// the shell. The events that capture raw live in windows, which the destructor resets before the
// State goes. The environment is started last, once windows is in place.
std::expected<std::shared_ptr<WebView2Shell>, std::string> WebView2Shell::create(Config config) {
    if (!config.start_environment) return std::unexpected(std::string("no way to start WebView2"));
    auto state = std::make_unique<State>();
    state->config = std::move(config);
    // self is a shared pointer to a pointer. Callbacks keep weak pointers to it, and once the
    // destructor resets it every lock fails.
    state->self = std::make_shared<State*>(state.get());
    State* raw = state.get();
    Win32Windows::Events events;
    events.on_close_requested = [raw](const std::string& label) {
        auto w = raw->find(label);
        // Pop-ups are the shell's own: they close when asked.
        if (w && !w->opener.empty()) return true;
        // Without a handler the window closes; with one, the core's answer decides.
        return !raw->handlers.on_close_requested || raw->handlers.on_close_requested(label);
    };
    events.on_resized = [raw](const std::string& label, int width, int height) {
        // The view covers the client area, whatever its size.
        if (auto w = raw->find(label); w && w->controller)
            w->controller->put_Bounds(RECT{0, 0, width, height});
    };
    // The runtime places its own pop-ups (menus, pickers) and accessibility from the parent's
    // position, which it is not told by itself.
    events.on_moved = [raw](const std::string& label) {
        if (auto w = raw->find(label); w && w->controller)
            w->controller->NotifyParentWindowPositionChanged();
    };
    // The view goes first, while the child windows it draws in still exist.
    events.on_destroying = [raw](const std::string& label) {
        if (auto w = raw->find(label); w && w->controller) {
            w->controller->Close();
            w->controller.Reset();
            w->view.Reset();
        }
    };
    events.on_destroyed = [raw](const std::string& label) { forget_window(*raw, label); };
    auto windows = Win32Windows::create(std::move(events));
    if (!windows) return std::unexpected(windows.error());
    state->windows = std::move(*windows);
    // A start refused here fails the whole shell: the State and its windows are freed with the
    // unique_ptr, and the callback's weak pointer finds nothing.
    if (auto started = start_environment(*state); !started)
        return std::unexpected("WebView2: " + started.error());
    return std::shared_ptr<WebView2Shell>(new WebView2Shell(std::move(state)));
}

WebView2Shell::WebView2Shell(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters. self goes first, so runtime callbacks during teardown find nothing. Tray and
// handlers go next, so no core code is called. Controllers are closed while their host windows
// still exist, and the window layer goes before the pages and the environment.
WebView2Shell::~WebView2Shell() {
    state_->self.reset();
    state_->tray.reset();
    state_->handlers = {};
    for (auto& [label, w] : state_->pages) {
        if (w->controller) w->controller->Close();
        w->controller.Reset();
        w->view.Reset();
    }
    state_->windows.reset();
    state_->pages.clear();
    state_->environment.Reset();
}

void WebView2Shell::set_handlers(ShellHandlers handlers) {
    state_->handlers = std::move(handlers);
}

int WebView2Shell::run_loop() {
    return state_->windows->run_loop();
}

// Works from any thread. On the UI thread it makes the window directly; from another thread it
// posts the same work and blocks until the UI thread answers.
std::expected<void, std::string> WebView2Shell::create_window(const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    State& state = *state_;
    auto make = [&state](const WindowOptions& o) -> std::expected<void, std::string> {
        auto made = make_page_window(state, o);
        if (!made) return std::unexpected(made.error());
        // With no environment yet, the window waits for on_environment to start its view. After a
        // failed start, the window stays blank, which is only logged and still counts as success.
        if (state.environment)
            begin_view(state, *made);
        else if (!state.environment_pending)
            debug_log("window " + o.label + " stays blank: " + state.environment_error);
        return {};
    };
    if (state.windows->on_ui_thread()) return make(options);
    // The caller waits for the real outcome: a window it was told exists must exist.
    using Outcome = std::expected<void, std::string>;
    auto [answer_tx, answer_rx] = make_oneshot<Outcome>();
    // std::function needs a copyable callable, so the sender is held through a shared_ptr.
    post([make, options, answer = std::make_shared<OneShotSender<Outcome>>(std::move(answer_tx))] {
        answer->send(make(options));
    });
    auto outcome = answer_rx.recv();
    // The receiver gets nothing when the sender is dropped without sending, as when the loop ends
    // before running the posted task.
    if (!outcome)
        return std::unexpected("the shell ended before window " + options.label + " was made");
    return *outcome;
}

HWND WebView2Shell::handle(const std::string& label) const {
    return state_->windows->handle(label);
}

bool WebView2Shell::has_window(const std::string& label) const {
    return state_->windows->has_window(label);
}

void WebView2Shell::show(const std::string& label) {
    state_->windows->show(label);
}

void WebView2Shell::hide(const std::string& label) {
    state_->windows->hide(label);
}

void WebView2Shell::unminimize(const std::string& label) {
    state_->windows->unminimize(label);
}

void WebView2Shell::focus(const std::string& label) {
    state_->windows->focus(label);
    // The keys go to the page, not just to the frame around it.
    state_->windows->on_ui([s = state_.get(), label] {
        // Only for windows whose options ask for focus, and only once the controller exists.
        if (auto w = s->find(label); w && w->controller && w->options.focus)
            w->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    });
}

void WebView2Shell::close(const std::string& label) {
    state_->windows->close(label);  // on_destroyed forgets it
}

void WebView2Shell::set_size(const std::string& label, int width, int height) {
    state_->windows->set_size(label, width, height);
}

void WebView2Shell::set_position(const std::string& label, int x, int y) {
    state_->windows->set_position(label, x, y);
}

std::optional<DisplayInfo> WebView2Shell::primary_display() const {
    return state_->windows->primary_display();
}

void WebView2Shell::emit(const std::string& label, const std::string& name, const json& payload) {
    // The JSON text is built on the calling thread; the UI thread only hands it to send_event, and
    // only if the window still exists.
    state_->windows->on_ui([s = state_.get(), label, text = event_json(name, payload)]() mutable {
        if (auto w = s->find(label)) send_event(*w, std::move(text));
    });
}

void WebView2Shell::eval(const std::string& label, const std::string& script) {
    state_->windows->on_ui([s = state_.get(), label, script] {
        auto w = s->find(label);
        if (!w) return;
        const std::string text =
            w->options.kind == Kind::Bridge ? bridge_eval_script(script, w->secret) : script;
        // Before the first load has been asked for, the script is kept with the other pending
        // tasks and runs after those kept before it.
        run_or_keep(*w, [text](PageWindow& w) {
            // Scripts run in the page in the order they were handed over; nobody waits for
            // their outcome.
            w.view->ExecuteScript(
                widen(text).c_str(),
                KIVO_WEBVIEW2_CALLBACK(ICoreWebView2ExecuteScriptCompletedHandler,
                                       [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; })
                    .Get());
        });
    });
}

void WebView2Shell::navigate(const std::string& label, const std::string& url) {
    state_->windows->on_ui([s = state_.get(), label, url] {
        if (auto w = s->find(label))
            run_or_keep(
                *w, [url](PageWindow& w) { w.view->Navigate(widen(to_webview_url(url)).c_str()); });
    });
}

void WebView2Shell::reload(const std::string& label) {
    state_->windows->on_ui([s = state_.get(), label] {
        if (auto w = s->find(label)) run_or_keep(*w, [](PageWindow& w) { w.view->Reload(); });
    });
}

std::optional<std::string> WebView2Shell::current_url(const std::string& label) const {
    // Answered on the calling thread from the mirror; an unknown label gives nothing.
    std::lock_guard lock(state_->mirror_mutex);
    auto it = state_->urls.find(label);
    if (it == state_->urls.end()) return std::nullopt;
    return it->second;
}

void WebView2Shell::set_cookie(const std::string& name, const std::string& value,
                               const std::string& domain, const std::string& path, bool secure,
                               bool http_only, std::optional<std::int64_t> expires_unix,
                               Done done) {
    // Cookies belong to the shared profile, so any ready view's cookie manager will do. All the
    // arguments, done among them, are copied into both tasks.
    state_->windows->on_ui([=, s = state_.get()] {
        with_profile(*s, [=](ICoreWebView2* view) {
            // done gets an error when no view will ever exist, when the runtime has no
            // ICoreWebView2_2 cookie manager, or when creating or adding the cookie fails.
            if (!view) return done(std::unexpected("no web views: " + s->environment_error));
            ComPtr<ICoreWebView2_2> view2;
            ComPtr<ICoreWebView2CookieManager> cookies;
            if (FAILED(view->QueryInterface(IID_ICoreWebView2_2, &view2)) || !view2 ||
                FAILED(view2->get_CookieManager(&cookies)) || !cookies)
                return done(
                    std::unexpected(std::string("this WebView2 runtime has no cookie manager")));
            ComPtr<ICoreWebView2Cookie> cookie;
            HRESULT hr = cookies->CreateCookie(widen(name).c_str(), widen(value).c_str(),
                                               widen(domain).c_str(), widen(path).c_str(), &cookie);
            if (FAILED(hr) || !cookie)
                return done(std::unexpected(failure("CreateCookie failed", hr)));
            cookie->put_IsSecure(secure ? TRUE : FALSE);
            cookie->put_IsHttpOnly(http_only ? TRUE : FALSE);
            // Without an expiry the cookie stays a session cookie (the runtime's default).
            if (expires_unix) cookie->put_Expires(static_cast<double>(*expires_unix));
            hr = cookies->AddOrUpdateCookie(cookie.Get());
            if (FAILED(hr)) return done(std::unexpected(failure("AddOrUpdateCookie failed", hr)));
            done({});
        });
    });
}

void WebView2Shell::clear_browsing_data(Done done) {
    state_->windows->on_ui([done, s = state_.get()] {
        with_profile(*s, [done, s](ICoreWebView2* view) {
            if (!view) return done(std::unexpected("no web views: " + s->environment_error));
            ComPtr<ICoreWebView2_13> view13;
            ComPtr<ICoreWebView2Profile> profile;
            ComPtr<ICoreWebView2Profile2> profile2;
            // Needs ICoreWebView2_13's profile and that profile's Profile2 interface; a runtime
            // without them gets an error instead.
            if (FAILED(view->QueryInterface(IID_ICoreWebView2_13, &view13)) || !view13 ||
                FAILED(view13->get_Profile(&profile)) || !profile ||
                FAILED(profile->QueryInterface(IID_ICoreWebView2Profile2, &profile2)) || !profile2)
                return done(std::unexpected(
                    std::string("this WebView2 runtime cannot clear browsing data")));
            // One answer, whichever way it comes.
            auto once = std::make_shared<Done>(done);
            const HRESULT hr = profile2->ClearBrowsingDataAll(
                KIVO_WEBVIEW2_CALLBACK(ICoreWebView2ClearBrowsingDataCompletedHandler,
                                       [once](HRESULT result) -> HRESULT {
                                           if (auto d = std::exchange(*once, nullptr)) {
                                               if (SUCCEEDED(result))
                                                   d({});
                                               else
                                                   d(std::unexpected(failure(
                                                       "clearing browsing data failed", result)));
                                           }
                                           return S_OK;
                                       })
                    .Get());
            // If the call itself fails, this path answers. Either way std::exchange empties the
            // slot on first use, so done runs at most once.
            if (FAILED(hr))
                if (auto d = std::exchange(*once, nullptr))
                    d(std::unexpected(failure("clearing browsing data failed", hr)));
        });
    });
}

std::expected<void, std::string> WebView2Shell::create_tray(const TrayOptions& options) {
    State& state = *state_;
    if (state.tray) return std::unexpected(std::string("the tray icon exists already"));
    // The callback reads the handlers each time an event comes, so handlers set after the tray is
    // made still receive tray events.
    auto tray = Tray::create(options, [s = &state](TrayEvent e) {
        if (s->handlers.on_tray) s->handlers.on_tray(e);
    });
    if (!tray) return std::unexpected(tray.error());
    state.tray = std::move(*tray);
    return {};
}

void WebView2Shell::set_tray_item_enabled(TrayEvent item, bool enabled) {
    state_->windows->on_ui([s = state_.get(), item, enabled] {
        // Ignored if no tray exists by the time the task runs on the UI thread.
        if (s->tray) s->tray->set_enabled(item, enabled);
    });
}

void WebView2Shell::post(std::function<void()> task) {
    state_->windows->post(std::move(task));
}

void WebView2Shell::quit(int code) {
    state_->windows->quit(code);
}

}  // namespace kivo::platform
