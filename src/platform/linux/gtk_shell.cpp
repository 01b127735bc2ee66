#include "platform/linux/gtk_shell.hpp"

#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>

#include "kit/debug_log.hpp"
#include "kit/sync.hpp"
#include "kit/url.hpp"
#include "platform/linux/navigation.hpp"
#include "platform/linux/page_events.hpp"
#include "platform/linux/pixbufs.hpp"
#include "platform/linux/relay_line.hpp"
#include "platform/linux/sign_in_windows.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/web_extensions.hpp"
#include "platform/page_api.hpp"
#include "platform/product.hpp"

namespace kivo::platform {

using json = nlohmann::json;
using Kind = WindowOptions::Kind;

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    Kind kind = Kind::Asset;
    bool focusable = true;
    // A transparent window shown again is revealed only once its page has drawn what it was sent
    // meanwhile: while hidden the view draws nothing, and mapping it would first show its last
    // frame (the previous job's card) for a frame or two.
    bool reveal_after_paint = false;
    double opacity = 1.0;
    // Each show or hide: a late reveal of an earlier show waits.
    std::uint64_t shown_generation = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // our own reference
    // Preloaded (see GtkShell::preload): the page loads, but its events wait here until the
    // window itself is made, so the core sees them in the order of its own steps.
    bool held = false;
    std::string preload_url;
    std::vector<std::function<void()>> held_events;
    // Bridge windows: the direct line to the page, once its web process asked for one.
    std::shared_ptr<RelayLine> line;
    // The program's pages: events wait here while no document of the page can take them (a load
    // under way, or the web process gone until the page loads again) and go to the page, in
    // order, once it has loaded. A page that never loads keeps only the latest ones.
    static constexpr std::size_t MAX_WAITING_EVENTS = 256;
    bool page_loaded = false;
    std::deque<PageEvent> waiting_events;
    // The program's pages: their web process has the program's extension (its pages said hello),
    // which takes events as user messages. Both those and script evaluations travel WebKit's one
    // channel to the page, so a switch from one to the other keeps the order of the events.
    bool extension = false;
    // A load asked for or under way that has not finished yet. WebKit ends a web process on its
    // own for reasons it does not report as web-process-terminated (the network process asks for
    // it when a message of that process fails its checks, which happens now and then while a
    // busy machine starts the program), and it loads again only the views that are visible: a
    // hidden page then stays without a document for good. Such an end shows as the view no longer
    // loading while its load never finished.
    bool load_unfinished = false;

    ~Window() {
        if (line) line->close();
        if (content) g_object_unref(content);
    }
    // Runs an event of the page now, or keeps it for when the window is made.
    void deliver(std::function<void()> event) {
        if (held)
            held_events.push_back(std::move(event));
        else
            event();
    }
    // Bridge windows keep the page API, their scripts and evals in their own world.
    const char* world() const { return kind == Kind::Bridge ? BRIDGE_WORLD.data() : nullptr; }
    void evaluate(const std::string& script) const {
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), world(), nullptr,
                                            nullptr, nullptr, nullptr);
    }
    void send_event(PageEvent event) {
        if (kind != Kind::Asset || page_loaded) return deliver_event(event);
        if (waiting_events.size() == MAX_WAITING_EVENTS) waiting_events.pop_front();
        waiting_events.push_back(std::move(event));
    }
    // Listening costs one event per level: a user message spares the page's web process the
    // compilation of a script and the answer to it (page_events.hpp).
    void deliver_event(const PageEvent& event) const {
        if (kind != Kind::Asset || !extension) return evaluate(event_script(event));
        webkit_web_view_send_message_to_page(
            view,
            webkit_user_message_new(PAGE_EVENT_MESSAGE, g_variant_new("(ss)", event.name.c_str(),
                                                                      event.payload.c_str())),
            nullptr, nullptr, nullptr);
    }
    void page_load(WebKitLoadEvent event) {
        if (event == WEBKIT_LOAD_STARTED) page_loaded = false;
        load_unfinished = event != WEBKIT_LOAD_FINISHED;
        if (event != WEBKIT_LOAD_FINISHED) return;
        page_loaded = true;
        for (const auto& waiting : waiting_events) deliver_event(waiting);
        waiting_events.clear();
    }
};

namespace {

// A page's pending answer. WebKit's reply object must be answered and released on the UI thread,
// whichever thread finishes the command.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
    auto* p = new PendingReply{webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(context))};
    return std::shared_ptr<PendingReply>(p, [](PendingReply* q) {
        // The last holder may be a worker thread: release on the UI thread.
        g_idle_add_once([](gpointer d) { delete static_cast<PendingReply*>(d); }, q);
    });
}

void answer(const PendingReply& pending, const std::string& text) {
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

std::string path_string(const std::filesystem::path& p) {
    return p.string();
}

// A top-frame script run at document start, in the page's own world when `world` is null.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    WebKitUserScript* script =
        world
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

// The GObject signal handlers; `data` is the Window (or the shell for context-wide signals).
struct ShellSignals {
    static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* shell = static_cast<GtkShell*>(data);
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        auto name = asset_name(uri ? uri : "");
        std::optional<std::string_view> bytes;
        if (name) bytes = embedded::find(shell->config_.pages, *name);
        if (!bytes) {
            GError* error =
                g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri ? uri : "");
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
            return;
        }
        // The embedded bytes live as long as the program: no copy.
        GInputStream* stream =
            g_memory_input_stream_new_from_data(bytes->data(), bytes->size(), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
        std::string mime(asset_mime_type(*name));
        webkit_uri_scheme_response_set_content_type(response, mime.c_str());
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        std::string csp(CONTENT_SECURITY_POLICY);
        soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
        if (mime.starts_with("text/") || mime == "application/json") {
            std::string type = mime + "; charset=utf-8";
            soup_message_headers_append(headers, "Content-Type", type.c_str());
        }
        soup_message_headers_append(headers, "Cache-Control", "no-store");
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    static gboolean on_page_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        GtkShell* shell = w->shell;
        auto pending = hold_reply(reply, jsc_value_get_context(value));
        take_page_message(w, value, [shell, pending](const CommandResult& result) {
            std::string text = encode_page_answer(result);
            shell->on_ui([pending, text] { answer(*pending, text); });
        });
        return TRUE;
    }

    // kivo.post: the same messages, and nobody to answer.
    static void on_page_post(WebKitUserContentManager*, WebKitJavascriptResult* result,
                             gpointer data) {
        take_page_message(static_cast<GtkShell::Window*>(data),
                          webkit_javascript_result_get_js_value(result),
                          [](const CommandResult&) {});
    }

    static void take_page_message(GtkShell::Window* w, JSCValue* value,
                                  std::function<void(const CommandResult&)> reply_with) {
        if (!jsc_value_is_string(value)) {
            reply_with(std::unexpected(std::string("malformed page message")));
            return;
        }
        char* text = jsc_value_to_string(value);
        take_page_message(w, text ? text : "", std::move(reply_with));
        g_free(text);
    }

    static void take_page_message(GtkShell::Window* w, std::string_view text,
                                  std::function<void(const CommandResult&)> reply_with) {
        GtkShell* shell = w->shell;
        std::expected<PageMessage, std::string> message = decode_page_message(text);
        if (!message) {
            if (text.size() > MAX_PAGE_MESSAGE_BYTES)
                debug_log("window " + w->label + " sent a page message of " +
                          std::to_string(text.size()) + " bytes; dropped");
            reply_with(std::unexpected(message.error()));
            return;
        }
        const char* uri = webkit_web_view_get_uri(w->view);
        std::string url = uri ? uri : "";
        w->deliver([w, shell, url, message = std::move(*message), reply_with]() mutable {
            if (message.kind == PageMessage::Kind::HideWindow) {
                // The one window operation a page may use, and only a page of the program.
                if (w->kind != Kind::Asset || !is_asset_url(url)) {
                    reply_with(std::unexpected("hideWindow not allowed on window " + w->label));
                    return;
                }
                gtk_widget_hide(w->window);
                reply_with(json(nullptr));
                return;
            }
            if (!shell->handlers_.on_command) {
                reply_with(std::unexpected(std::string("no command handler")));
                return;
            }
            CommandCall call{w->label, url, std::move(message.command), std::move(message.args)};
            shell->handlers_.on_command(std::move(call), reply_with);
        });
    }

    // A page of the web-process extension asks for its direct line. Only bridge windows get one;
    // the others do not answer (the page then has nothing), and the program's pages take their
    // events through the extension from now on.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (std::strcmp(webkit_user_message_get_name(message), RELAY_LINE_HELLO) != 0) return FALSE;
        if (w->kind == Kind::Asset) w->extension = true;
        if (w->kind != Kind::Bridge) return FALSE;
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return FALSE;
        // Up the line come page messages, taken like the page API's answerless ones; a line the
        // page hangs up (its web process ended) is forgotten.
        auto line = RelayLine::open(
            ends[0],
            [w](std::string_view payload) {
                auto record = decode_relay_record(payload);
                if (record && record->type == RelayRecord::Type::Event)
                    take_page_message(w, record->text, [](const CommandResult&) {});
            },
            [w] {
                w->shell->set_line(*w, nullptr);
                // What waited on the line in either direction is lost: the core ends the
                // page's requests rather than leave them to their time-outs.
                debug_log("window " + w->label + ": direct line given up");
                w->deliver([shell = w->shell, label = w->label] {
                    shell->post([shell, label] {
                        if (shell->handlers_.on_relay_line_lost)
                            shell->handlers_.on_relay_line_lost(label);
                    });
                });
            });
        w->shell->set_line(*w, line);
        GUnixFDList* fds = g_unix_fd_list_new_from_array(&ends[1], 1);  // takes the page's end
        webkit_user_message_send_reply(
            message, webkit_user_message_new_with_fd_list(RELAY_LINE_ATTACH, nullptr, fds));
        g_object_unref(fds);
        return TRUE;
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const auto target = navigation_target(decision, type);
        if (!target) return FALSE;
        // The program's pages stay on the program's pages, and open no windows.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_asset_url(*target)) {
            debug_log("window " + w->label + " refused to open " + *target);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        std::string url = uri ? uri : "";
        w->shell->remember_url(w->label, url);
        w->page_load(event);
        if (event == WEBKIT_LOAD_REDIRECTED) return;
        const PageLoad load = event == WEBKIT_LOAD_STARTED     ? PageLoad::Started
                              : event == WEBKIT_LOAD_COMMITTED ? PageLoad::Committed
                                                               : PageLoad::Finished;
        // The handler may close the window: copy what it needs first.
        w->deliver([shell = w->shell, label = w->label, url, load] {
            if (shell->handlers_.on_page_load) shell->handlers_.on_page_load(label, url, load);
        });
    }

    // A page whose web process is gone stays blank until it loads again; the core decides when.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                          : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                              ? "over its memory limit"
                              : "ended by the program";
        debug_log("window " + w->label + ": web process ended (" + why + ")");
        w->load_unfinished = false;  // reported: the check of an unreported end has nothing to do
        w->page_loaded = false;      // events wait for the page to load again
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;  // on purpose: nothing to mend
        ended(w);
    }

    // See Window::load_unfinished. WebKit tells of the view no longer loading before it tells
    // of the load's end (or of a web process end it does report), so the verdict waits for the
    // main loop's next turn.
    static void on_is_loading_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        if (webkit_web_view_is_loading(view)) {
            w->load_unfinished = true;
            return;
        }
        if (!w->load_unfinished) return;
        auto* check =
            new std::pair<std::weak_ptr<GtkShell*>, std::string>(w->shell->self_, w->label);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer d) -> gboolean {
                const auto* c = static_cast<std::pair<std::weak_ptr<GtkShell*>, std::string>*>(d);
                auto shell = c->first.lock();
                if (!shell) return G_SOURCE_REMOVE;
                GtkShell::Window* w = (*shell)->find(c->second);
                if (!w || !w->load_unfinished || webkit_web_view_is_loading(w->view))
                    return G_SOURCE_REMOVE;
                w->load_unfinished = false;
                debug_log("window " + w->label +
                          ": its load ended unfinished; web process ended (not reported)");
                ended(w);
                return G_SOURCE_REMOVE;
            },
            check,
            [](gpointer d) {
                delete static_cast<std::pair<std::weak_ptr<GtkShell*>, std::string>*>(d);
            });
    }

    // The page has no document any more until it loads again; the core decides when.
    static void ended(GtkShell::Window* w) {
        w->page_loaded = false;  // events wait for the page to load again
        // Told from the main loop, not from inside WebKit's signal: the handler may reload the
        // view or close the window.
        w->deliver([shell = w->shell, label = w->label] {
            shell->post([shell, label] {
                if (shell->handlers_.on_web_process_ended)
                    shell->handlers_.on_web_process_ended(label);
            });
        });
    }

    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        const char* uri = webkit_web_view_get_uri(view);
        w->shell->remember_url(w->label, uri ? uri : "");
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        auto& handler = w->shell->handlers_.on_close_requested;
        std::string label = w->label;
        bool allow = !handler || handler(label);
        return allow ? FALSE : TRUE;  // TRUE keeps the window
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<GtkShell::Window*>(data);
        g_signal_handlers_disconnect_by_data(w->content, w);
        g_signal_handlers_disconnect_by_data(w->view, w);
        w->shell->forget(w->label);  // deletes w
    }

    // No page of the program, bridge or sign-in window included, saves anything on the user's
    // disk: every download is refused before it has a file. The log names the host only (the
    // address may carry a token).
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
        WebKitURIRequest* request = webkit_download_get_request(download);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        const std::string host = url_host(uri ? uri : "");
        debug_log("download refused from " + (host.empty() ? std::string("a page") : host));
        webkit_download_cancel(download);
    }

    static void on_monitors_changed(GdkScreen*, gpointer data) {
        static_cast<GtkShell*>(data)->refresh_display();
    }
};

GtkShell::Config GtkShell::default_config(std::span<const embedded::Entry> pages,
                                          std::span<const embedded::Entry> icons) {
    Config c;
    c.pages = pages;
    c.icons = icons;
    std::filesystem::path data = g_get_user_data_dir();
    std::filesystem::path cache = g_get_user_cache_dir();
    c.data_dir = data / PRODUCT_NAME / "webkit";
    c.cache_dir = cache / PRODUCT_NAME / "webkit";
    c.web_extensions_dir = web_extensions_dir();
    return c;
}

GtkShell::GtkShell(Config config)
    : config_(std::move(config)), ui_thread_(std::this_thread::get_id()) {
    std::string data = path_string(config_.data_dir);
    std::string cache = path_string(config_.cache_dir);
    data_manager_ = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    // Sign-ins must survive a restart: keep cookies in the profile, not only in memory.
    std::string cookies = path_string(config_.data_dir / "cookies.sqlite");
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Only the program's own folder: WebKit loads every module it holds into every web process.
    if (!config_.web_extensions_dir.empty()) {
        std::string dir = path_string(config_.web_extensions_dir);
        webkit_web_context_set_web_extensions_directory(context_, dir.c_str());
    } else {
        debug_log("no web-process extension: bridge pages go without their direct lines");
    }

    g_signal_connect(context_, "download-started", G_CALLBACK(&ShellSignals::on_download_started),
                     this);

    std::string scheme(ASSET_SCHEME);
    webkit_web_context_register_uri_scheme(context_, scheme.c_str(),
                                           &ShellSignals::on_asset_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Remote pages may neither show nor embed the program's pages.
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());

    if (GList* icons = icon_pixbufs(config_.icons)) {
        gtk_window_set_default_icon_list(icons);
        g_list_free_full(icons, g_object_unref);
    }
    if (GdkScreen* screen = gdk_screen_get_default()) {
        g_signal_connect(screen, "monitors-changed", G_CALLBACK(&ShellSignals::on_monitors_changed),
                         this);
        g_signal_connect(screen, "size-changed", G_CALLBACK(&ShellSignals::on_monitors_changed),
                         this);
    }
    refresh_display();
}

GtkShell::~GtkShell() {
    self_.reset();
    if (GdkScreen* screen = gdk_screen_get_default())
        g_signal_handlers_disconnect_by_data(screen, this);
    tray_.reset();
    while (!preloaded_.empty()) {
        auto w = std::move(preloaded_.begin()->second);
        preloaded_.erase(preloaded_.begin());
        drop_preloaded(std::move(w));
    }
    while (!windows_.empty()) gtk_widget_destroy(windows_.begin()->second->window);
    g_object_unref(context_);
    g_object_unref(data_manager_);
}

void GtkShell::set_handlers(ShellHandlers handlers) {
    handlers_ = std::move(handlers);
}

int GtkShell::run_loop() {
    gtk_main();
    return exit_code_;
}

void GtkShell::on_ui(std::function<void()> task) {
    if (on_ui_thread())
        task();
    else
        post(std::move(task));
}

void GtkShell::post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &GtkShell::drain_queue, this, nullptr);
    }
}

int GtkShell::drain_queue(void* self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(shell->queue_mutex_);
        tasks.swap(shell->queue_);
        shell->drain_scheduled_ = false;
    }
    for (auto& t : tasks) t();
    return G_SOURCE_REMOVE;
}

GtkShell::Window* GtkShell::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

void GtkShell::forget(const std::string& label) {
    if (Window* w = find(label)) set_line(*w, nullptr);
    {
        std::lock_guard lock(mirror_mutex_);
        urls_.erase(label);
    }
    windows_.erase(label);
}

void GtkShell::set_line(Window& w, std::shared_ptr<RelayLine> line) {
    // A new line (the page's web process changed) ends the old one.
    if (w.line && w.line != line) w.line->close();
    std::lock_guard lock(mirror_mutex_);
    auto it = lines_.find(w.label);
    if (it != lines_.end() && it->second == w.line) lines_.erase(it);
    w.line = std::move(line);
    if (w.line) lines_[w.label] = w.line;
}

std::shared_ptr<RelayLine> GtkShell::line_of(const std::string& label) const {
    std::lock_guard lock(mirror_mutex_);
    auto it = lines_.find(label);
    return it == lines_.end() ? nullptr : it->second;
}

void GtkShell::remember_url(const std::string& label, const std::string& url) {
    std::lock_guard lock(mirror_mutex_);
    if (auto it = urls_.find(label); it != urls_.end()) it->second = url;
}

WebKitWebView* GtkShell::web_view(const std::string& label) const {
    Window* w = find(label);
    return w ? w->view : nullptr;
}

std::expected<void, std::string> GtkShell::create_window(const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (on_ui_thread()) return create_window_now(options);
    // From another thread: claim the label now so that has_window answers at once, build later.
    {
        std::lock_guard lock(mirror_mutex_);
        if (!urls_.emplace(options.label, options.url).second)
            return std::unexpected("a window labelled " + options.label + " already exists");
    }
    // The caller waits for the real outcome: a window it was told exists must exist.
    using Outcome = std::expected<void, std::string>;
    auto [answer_tx, answer_rx] = make_oneshot<Outcome>();
    post([this, options, answer = std::make_shared<OneShotSender<Outcome>>(std::move(answer_tx))] {
        {
            std::lock_guard lock(mirror_mutex_);
            urls_.erase(options.label);
        }
        answer->send(create_window_now(options));
    });
    auto outcome = answer_rx.recv();
    if (!outcome)
        return std::unexpected("the shell ended before window " + options.label + " was made");
    return *outcome;
}

std::expected<std::unique_ptr<GtkShell::Window>, std::string> GtkShell::make_view(
    const WindowOptions& o) {
    auto w = std::make_unique<Window>();
    w->shell = this;
    w->label = o.label;
    w->kind = o.kind;
    w->focusable = o.focus;
    w->reveal_after_paint = o.transparent;
    w->opacity = std::clamp(o.opacity, 0.0, 1.0);
    w->content = webkit_user_content_manager_new();

    // The page API for the program's pages (main world) and the bridge pages (their own world);
    // sign-in windows get no way to call anything.
    if (o.kind != Kind::SignIn) {
        add_script(w->content, page_api_script(o.label), w->world());
        std::string handler(PAGE_MESSAGE_HANDLER);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(
                w->content, handler.c_str(), w->world()))
            return std::unexpected("cannot register the page message handler of " + o.label);
        std::string signal = "script-message-with-reply-received::" + handler;
        g_signal_connect(w->content, signal.c_str(), G_CALLBACK(&ShellSignals::on_page_message),
                         w.get());
        std::string post_handler(PAGE_POST_HANDLER);
        bool posting = w->world()
                           ? webkit_user_content_manager_register_script_message_handler_in_world(
                                 w->content, post_handler.c_str(), w->world())
                           : webkit_user_content_manager_register_script_message_handler(
                                 w->content, post_handler.c_str());
        if (!posting) return std::unexpected("cannot register the page post handler of " + o.label);
        signal = "script-message-received::" + post_handler;
        g_signal_connect(w->content, signal.c_str(), G_CALLBACK(&ShellSignals::on_page_post),
                         w.get());
    }
    for (const auto& source : o.init_scripts) add_script(w->content, source, w->world());

    // The program's pages share one web process, the bridge pages another; sign-in windows
    // each get their own. Every view uses the one shared context and profile.
    WebKitWebView* related = nullptr;
    if (o.kind != Kind::SignIn)
        for (const auto* views : {&windows_, &preloaded_})
            for (const auto& [label, other] : *views)
                if (!related && other->kind == o.kind) related = other->view;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, config_.developer_extras);
    // No page opens a window by itself. Sign-in pages open third-party sign-in pop-ups when the
    // user asks (sign_in_windows.hpp); the program's pages and the bridge pages have no "create"
    // handler and open nothing.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (o.kind != Kind::SignIn) {
        // Our own small pages and the never-shown bridge pages draw nothing that needs the GPU:
        // without accelerated compositing each of their web processes keeps about 7 MB less
        // (no GL context and its buffers). Sign-in windows show the services' full sites and
        // keep the default.
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_webgl(settings, FALSE);
    }
    // A bridge page is reloaded, never navigated back to: keeping its old documents is waste.
    if (o.kind == Kind::Bridge) webkit_settings_set_enable_page_cache(settings, FALSE);
    GtkWidget* view_widget =
        related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                          "user-content-manager", w->content, "settings", settings,
                                          nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                          "user-content-manager", w->content, "settings", settings,
                                          nullptr));
    g_object_unref(settings);
    w->view = WEBKIT_WEB_VIEW(view_widget);
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view, &clear);
    }
    gtk_widget_show(view_widget);

    Window* raw = w.get();
    if (o.kind == Kind::Asset)
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellSignals::on_decide_policy),
                         raw);
    g_signal_connect(w->view, "load-changed", G_CALLBACK(&ShellSignals::on_load_changed), raw);
    g_signal_connect(w->view, "notify::uri", G_CALLBACK(&ShellSignals::on_uri_changed), raw);
    // Sign-in windows are the user's: a load they stop or turn away is none of this.
    if (o.kind != Kind::SignIn)
        g_signal_connect(w->view, "notify::is-loading",
                         G_CALLBACK(&ShellSignals::on_is_loading_changed), raw);
    g_signal_connect(w->view, "web-process-terminated",
                     G_CALLBACK(&ShellSignals::on_web_process_terminated), raw);
    if (o.kind != Kind::SignIn)
        g_signal_connect(w->view, "user-message-received",
                         G_CALLBACK(&ShellSignals::on_user_message), raw);
    return w;
}

void GtkShell::preload(const WindowOptions& options) {
    on_ui([this, options] {
        if (find(options.label) != nullptr || preloaded_.contains(options.label)) return;
        auto w = make_view(options);
        if (!w) return;  // the window's own step makes it, or reports why it cannot
        (*w)->held = true;
        (*w)->preload_url = options.url;
        // Ours until a window takes it.
        g_object_ref_sink((*w)->view);
        webkit_web_view_load_uri((*w)->view, options.url.c_str());
        preloaded_.emplace(options.label, std::move(*w));
    });
}

void GtkShell::drop_preloaded(std::unique_ptr<Window> w) {
    set_line(*w, nullptr);
    g_signal_handlers_disconnect_by_data(w->content, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    gtk_widget_destroy(GTK_WIDGET(w->view));
    g_object_unref(w->view);
}

std::expected<void, std::string> GtkShell::create_window_now(const WindowOptions& o) {
    if (find(o.label) != nullptr)
        return std::unexpected("a window labelled " + o.label + " already exists");
    {
        std::lock_guard lock(mirror_mutex_);
        if (urls_.contains(o.label))
            return std::unexpected("a window labelled " + o.label + " already exists");
    }

    // A page preloaded for this very window is taken as it is, however far it got.
    std::unique_ptr<Window> w;
    if (auto it = preloaded_.find(o.label); it != preloaded_.end()) {
        auto preloaded = std::move(it->second);
        preloaded_.erase(it);
        if (preloaded->preload_url == o.url && preloaded->kind == o.kind)
            w = std::move(preloaded);
        else
            drop_preloaded(std::move(preloaded));
    }
    const bool adopted = w != nullptr;
    if (!w) {
        auto made = make_view(o);
        if (!made) return std::unexpected(made.error());
        w = std::move(*made);
    }
    GtkWidget* view_widget = GTK_WIDGET(w->view);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window = win;
    gtk_window_set_title(GTK_WINDOW(win), o.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), std::max(1, o.width), std::max(1, o.height));
    gtk_window_set_decorated(GTK_WINDOW(win), o.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), o.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), o.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), o.skip_taskbar);
    if (!o.focus) {
        // Never take the focus from the application the user works in: not on map, not on
        // click, and a window type that window managers do not focus.
        gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
        gtk_window_set_focus_on_map(GTK_WINDOW(win), FALSE);
        gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    }
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, rgba);
        gtk_widget_set_app_paintable(win, TRUE);
    }
    if (o.opacity < 1.0) gtk_widget_set_opacity(win, std::clamp(o.opacity, 0.0, 1.0));
    // No position is asked for: start in the middle of the primary display.
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        gtk_window_move(GTK_WINDOW(win), area.x + std::max(0, (area.width - o.width) / 2),
                        area.y + std::max(0, (area.height - o.height) / 2));
    }
    gtk_container_add(GTK_CONTAINER(win), view_widget);
    if (adopted) g_object_unref(view_widget);  // the window holds it now

    Window* raw = w.get();
    if (o.kind == Kind::SignIn) guard_sign_in(w->view, GTK_WINDOW(win), o.title, o.extra_origins);
    g_signal_connect(win, "delete-event", G_CALLBACK(&ShellSignals::on_delete), raw);
    g_signal_connect(win, "destroy", G_CALLBACK(&ShellSignals::on_destroy), raw);

    {
        std::lock_guard lock(mirror_mutex_);
        const char* now_at = adopted ? webkit_web_view_get_uri(raw->view) : nullptr;
        urls_[o.label] = now_at ? now_at : o.url;
    }
    windows_.emplace(o.label, std::move(w));
    if (!adopted) webkit_web_view_load_uri(raw->view, o.url.c_str());
    if (o.visible) {
        if (o.focus)
            gtk_window_present(GTK_WINDOW(win));
        else
            gtk_widget_show(win);
    }
    if (adopted) {
        // What the page did meanwhile reaches the core now, in order, after the window exists.
        raw->held = false;
        auto events = std::move(raw->held_events);
        for (auto& event : events) event();
    }
    return {};
}

bool GtkShell::has_window(const std::string& label) const {
    std::lock_guard lock(mirror_mutex_);
    return urls_.contains(label);
}

namespace {

// Resolves once the page has drawn two frames: everything sent to it before has been painted.
constexpr std::string_view AFTER_TWO_FRAMES =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));";
// A page that draws nothing (still loading, or its web process gone) is revealed anyway.
constexpr guint REVEAL_AT_THE_LATEST_MS = 250;

struct Reveal {
    std::weak_ptr<GtkShell*> shell;
    std::string label;
    std::uint64_t generation;
};

}  // namespace

void GtkShell::reveal(const std::string& label, std::uint64_t generation) {
    Window* w = find(label);
    if (!w || w->shown_generation != generation || !gtk_widget_get_visible(w->window)) return;
    gtk_widget_set_opacity(w->window, w->opacity);
}

void GtkShell::show(const std::string& label) {
    on_ui([this, label] {
        Window* w = find(label);
        if (!w) return;
        if (!w->reveal_after_paint || gtk_widget_get_visible(w->window)) {
            gtk_widget_show(w->window);
            return;
        }
        const std::uint64_t generation = ++w->shown_generation;
        gtk_widget_set_opacity(w->window, 0.0);
        gtk_widget_show(w->window);
        auto* painted = new Reveal{self_, label, generation};
        webkit_web_view_call_async_javascript_function(
            w->view, AFTER_TWO_FRAMES.data(), static_cast<gssize>(AFTER_TWO_FRAMES.size()), nullptr,
            nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
                if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(v);
                if (auto shell = r->shell.lock()) (*shell)->reveal(r->label, r->generation);
            },
            painted);
        auto* latest = new Reveal{self_, label, generation};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, REVEAL_AT_THE_LATEST_MS,
            [](gpointer data) -> gboolean {
                const auto* r = static_cast<Reveal*>(data);
                if (auto shell = r->shell.lock()) (*shell)->reveal(r->label, r->generation);
                return G_SOURCE_REMOVE;
            },
            latest, [](gpointer data) { delete static_cast<Reveal*>(data); });
    });
}

void GtkShell::hide(const std::string& label) {
    on_ui([this, label] {
        Window* w = find(label);
        if (!w) return;
        ++w->shown_generation;
        gtk_widget_hide(w->window);
    });
}

void GtkShell::unminimize(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) gtk_window_deiconify(GTK_WINDOW(w->window));
    });
}

void GtkShell::focus(const std::string& label) {
    on_ui([this, label] {
        // A window made never to take the focus keeps that promise here too.
        if (Window* w = find(label); w && w->focusable) gtk_window_present(GTK_WINDOW(w->window));
    });
}

void GtkShell::close(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) gtk_widget_destroy(w->window);  // on_destroy forgets it
    });
}

void GtkShell::set_size(const std::string& label, int width, int height) {
    on_ui([this, label, width, height] {
        Window* w = find(label);
        if (!w) return;
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        gtk_window_resize(GTK_WINDOW(w->window), std::max(1, width / scale),
                          std::max(1, height / scale));
    });
}

void GtkShell::set_position(const std::string& label, int x, int y) {
    on_ui([this, label, x, y] {
        Window* w = find(label);
        if (!w) return;
        int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
        gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
    });
}

void GtkShell::refresh_display() {
    std::optional<DisplayInfo> info;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        info = DisplayInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                           static_cast<double>(scale)};
    }
    std::lock_guard lock(mirror_mutex_);
    display_ = info;
}

std::optional<DisplayInfo> GtkShell::primary_display() const {
    // GDK answers on the UI thread only; other threads get the copy kept up to date by the
    // monitor signals.
    if (on_ui_thread()) const_cast<GtkShell*>(this)->refresh_display();
    std::lock_guard lock(mirror_mutex_);
    return display_;
}

void GtkShell::emit(const std::string& label, const std::string& name, const json& payload) {
    on_ui([this, label, event = page_event(name, payload)]() mutable {
        if (Window* w = find(label)) w->send_event(std::move(event));
    });
}

void GtkShell::eval(const std::string& label, const std::string& script) {
    on_ui([this, label, script] {
        if (Window* w = find(label)) w->evaluate(script);
    });
}

bool GtkShell::relay_call(const std::string& label, std::string_view object,
                          std::string_view method, std::string_view args_json,
                          std::optional<std::span<const std::uint8_t>> bytes) {
    auto line = line_of(label);
    return line && line->send(encode_relay_call(object, method, args_json, bytes));
}

void GtkShell::navigate(const std::string& label, const std::string& url) {
    on_ui([this, label, url] {
        if (Window* w = find(label)) webkit_web_view_load_uri(w->view, url.c_str());
    });
}

void GtkShell::reload(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) webkit_web_view_reload(w->view);
    });
}

std::optional<std::string> GtkShell::current_url(const std::string& label) const {
    std::lock_guard lock(mirror_mutex_);
    auto it = urls_.find(label);
    if (it == urls_.end()) return std::nullopt;
    return it->second;
}

namespace {

using Done = std::function<void(std::expected<void, std::string>)>;

void finish(Done* done, gboolean ok, GError* error) {
    if (*done) {
        if (ok)
            (*done)({});
        else
            (*done)(std::unexpected(std::string(error ? error->message : "failed")));
    }
    if (error) g_error_free(error);
    delete done;
}

}  // namespace

void GtkShell::set_cookie(const std::string& name, const std::string& value,
                          const std::string& domain, const std::string& path, bool secure,
                          bool http_only, std::optional<std::int64_t> expires_unix, Done done) {
    on_ui([=, this] {
        SoupCookie* cookie =
            soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), -1);
        soup_cookie_set_secure(cookie, secure);
        soup_cookie_set_http_only(cookie, http_only);
        if (expires_unix) {
            GDateTime* when = g_date_time_new_from_unix_utc(*expires_unix);
            if (when) {
                soup_cookie_set_expires(cookie, when);
                g_date_time_unref(when);
            }
        }
        webkit_cookie_manager_add_cookie(
            webkit_web_context_get_cookie_manager(context_), cookie, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                gboolean ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                      result, &error);
                finish(static_cast<Done*>(data), ok, error);
            },
            new Done(done));
        soup_cookie_free(cookie);
    });
}

void GtkShell::clear_browsing_data(Done done) {
    on_ui([this, done] {
        webkit_website_data_manager_clear(
            data_manager_, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                GError* error = nullptr;
                gboolean ok = webkit_website_data_manager_clear_finish(
                    WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
                finish(static_cast<Done*>(data), ok, error);
            },
            new Done(done));
    });
}

std::expected<void, std::string> GtkShell::create_tray(const TrayOptions& options) {
    if (tray_) return std::unexpected(std::string("the tray icon exists already"));
    std::filesystem::path cache = g_get_user_cache_dir();
    auto tray = Tray::create(options, config_.icons, path_string(cache / PRODUCT_NAME / "icons"),
                             [this](TrayEvent e) {
                                 if (handlers_.on_tray) handlers_.on_tray(e);
                             });
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

void GtkShell::set_tray_item_enabled(TrayEvent item, bool enabled) {
    on_ui([this, item, enabled] {
        if (tray_) tray_->set_enabled(item, enabled);
    });
}

void GtkShell::quit(int code) {
    on_ui([this, code] {
        exit_code_ = code;
        gtk_main_quit();
    });
}

}  // namespace kivo::platform
