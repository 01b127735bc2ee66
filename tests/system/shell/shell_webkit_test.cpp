// The GTK shell with real WebKitGTK views under Xvfb: the program's scheme and its security policy,
// the page API in the right worlds only, every call checked with the calling window's label and
// current address, navigation kept on the program's pages, events in order from other threads,
// the HUD window that never takes the focus, sign-in windows that show where they are and stay on
// safe addresses, and no downloads anywhere. A small HTTP server of the test's own stands in for
// remote sites.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <thread>

#include <signal.h>

#include "app/app.hpp"
#include "core/commands.hpp"
#include "kit/debug_log.hpp"
#include "platform/data_file.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/page_api.hpp"

namespace kivo::embedded {
std::span<const Entry> probe_pages();
}

namespace kivo {
namespace {

using json = nlohmann::json;
using Kind = WindowOptions::Kind;
using platform::GtkShell;

// Pumps the GTK main loop until `done` holds; false after 20 s (a hang, not a speed limit).
bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
    return true;
}

void pump_for(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    pump_until([&] { return std::chrono::steady_clock::now() >= end; });
}

std::string run_command(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Remote pages for the test, on the main loop the test pumps: every request is recorded by path.
class TestSite {
public:
    TestSite() {
        server_ = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server_, nullptr, &TestSite::serve, this, nullptr);
        GError* error = nullptr;
        if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            ADD_FAILURE() << "the test site cannot listen: " << error->message;
            g_error_free(error);
            return;
        }
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~TestSite() { g_object_unref(server_); }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The same site under another name: another origin.
    std::string other_origin() const { return "http://localhost:" + std::to_string(port_); }
    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
    bool requested(const std::string& path) const {
        return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    }
    void forget() { paths_.clear(); }

private:
    static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                      gpointer data) {
        auto* site = static_cast<TestSite*>(data);
        site->paths_.push_back(path);
        std::string type = "text/html; charset=utf-8";
        std::string body;
        const std::string p = path;
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        if (p == "/sign-in") {
            // A pop-up nobody asked for, at once; one when the page is clicked anywhere.
            body = "<title>Sign in</title><body style='margin:0'>"
                   "<button id=b style='width:100vw;height:100vh'>Continue</button><script>"
                   "window.open('/unasked', 'u');"
                   "b.onclick = () => window.open('/provider', 'provider', 'popup,width=300,height=300');"
                   "</script>";
        } else if (p == "/provider") {
            body = "<title>Provider</title><body style='margin:0'>"
                   "<button id=b style='width:100vw;height:100vh'>Next</button><script>"
                   "b.onclick = () => window.open('/nested', 'nested', 'popup');</script>";
        } else if (p == "/download") {
            type = "application/octet-stream";
            body = "not for the disk";
            soup_message_headers_append(headers, "Content-Disposition",
                                        "attachment; filename=\"kivo-probe.bin\"");
        } else {
            body = "<title>page</title><p>" + p;
        }
        soup_server_message_set_status(msg, 200, nullptr);
        soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(),
                                         body.size());
    }

    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::vector<std::string> paths_;
};

// Debug lines, caught while KIVO_DEBUG is set.
std::mutex log_mutex;
std::vector<std::string> log_lines;
void catch_log_line(std::string_view line) {
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(line);
}
bool logged(const std::string& text) {
    std::lock_guard lock(log_mutex);
    for (const auto& l : log_lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The window's on-screen middle, in root coordinates.
std::pair<int, int> middle_of(GtkWidget* window) {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &x, &y);
    return {x + gtk_widget_get_allocated_width(window) / 2,
            y + gtk_widget_get_allocated_height(window) / 2};
}

std::string title_of(GtkWindow* window) {
    const char* title = gtk_window_get_title(window);
    return title ? title : "";
}

std::vector<GtkWindow*> toplevels() {
    std::vector<GtkWindow*> out;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (gtk_widget_get_visible(GTK_WIDGET(l->data))) out.push_back(GTK_WINDOW(l->data));
    g_list_free(all);
    return out;
}

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A desktop's download folder, where WebKit saves what a page downloads unless told
        // otherwise (the session's HOME is the test's own).
        const std::filesystem::path home = g_get_home_dir();
        std::filesystem::create_directories(home / ".config");
        std::filesystem::create_directories(home / "Downloads");
        std::ofstream(home / ".config" / "user-dirs.dirs")
            << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        site_ = new TestSite();
        auto config = GtkShell::default_config(embedded::probe_pages(), {});
        shell_ = new GtkShell(config);
        state_ = new AppState(std::shared_ptr<Shell>(shell_, [](Shell*) {}), Endpoints{}, Prefs{},
                              system_clock(), runtime_);
        ShellHandlers h;
        h.on_command = [](CommandCall call, std::function<void(CommandResult)> reply) {
            calls_.push_back(call);
            route_command(*state_, call, std::move(reply));
        };
        h.on_page_load = [](const std::string& label, const std::string&, PageLoad load) {
            if (load == PageLoad::Finished) loaded_.push_back(label);
            loads_.emplace_back(label, load);
        };
        h.on_relay_line_lost = [](const std::string& label) { lines_lost_.push_back(label); };
        shell_->set_handlers(std::move(h));
    }

    void TearDown() override {
        for (const auto& label : created_) shell_->close(label);
        pump_until([&] {
            for (const auto& l : created_)
                if (shell_->has_window(l)) return false;
            return true;
        });
        calls_.clear();
        loaded_.clear();
        loads_.clear();
        lines_lost_.clear();
        site_->forget();
    }

    void open(WindowOptions o) {
        std::string label = o.label;
        ASSERT_TRUE(shell_->create_window(o));
        created_.push_back(label);
        ASSERT_TRUE(pump_until([&] {
            return std::find(loaded_.begin(), loaded_.end(), label) != loaded_.end();
        })) << label << " never loaded";
    }

    // Debug lines from here on are caught (and reach standard error).
    static void test_log_on() {
        ::setenv("KIVO_DEBUG", "1", 1);
        set_debug_log_sink(&catch_log_line);
        std::lock_guard lock(log_mutex);
        log_lines.clear();
    }

    static WindowOptions asset(const std::string& label, const std::string& page) {
        WindowOptions o = label == "hud" ? hud_window_options() : main_window_options();
        o.label = label;
        o.url = "kivo://app/" + page;
        return o;
    }

    // Runs `body` as an async function in the window's page (or a named world); returns its
    // value as JSON.
    json js(const std::string& label, const std::string& body, const char* world = nullptr) {
        struct Out {
            bool done = false;
            std::string text;
        } out;
        webkit_web_view_call_async_javascript_function(
            shell_->web_view(label), body.c_str(), -1, nullptr, world, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                GError* error = nullptr;
                JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (v) {
                    char* t = jsc_value_to_json(v, 0);
                    o->text = t ? t : "null";
                    g_free(t);
                    g_object_unref(v);
                } else {
                    o->text = json(std::string("js error: ") + error->message).dump();
                    g_error_free(error);
                }
                o->done = true;
            },
            &out);
        EXPECT_TRUE(pump_until([&] { return out.done; }));
        return json::parse(out.text.empty() ? "null" : out.text);
    }

    static inline GtkShell* shell_ = nullptr;
    static inline AppState* state_ = nullptr;
    static inline Runtime runtime_{1};
    static inline std::vector<CommandCall> calls_;
    static inline std::vector<std::string> loaded_;
    static inline std::vector<std::pair<std::string, PageLoad>> loads_;
    static inline std::vector<std::string> lines_lost_;
    static inline TestSite* site_ = nullptr;
    std::vector<std::string> created_;

    // A sign-in window on the test site, which the test's configuration allows as it is.
    WindowOptions sign_in(const std::string& label, const std::string& path) {
        WindowOptions o;
        o.label = label;
        o.url = site_->origin() + path;
        o.kind = Kind::SignIn;
        o.title = "Đăng nhập Claude";
        o.width = 480;
        o.height = 500;
        o.extra_origins = {site_->origin()};
        return o;
    }
};

constexpr const char* TRY_CALL = R"JS(
  try { return ["resolved", await kivo.invoke(cmd, args)]; } catch (e) { return ["rejected", e]; }
)JS";

std::string call_js(const std::string& cmd, const json& args) {
    return "const cmd = " + json(cmd).dump() + ", args = " + args.dump() + ";" + TRY_CALL;
}

TEST_F(ShellTest, AssetPagesLoadFromTheProgramUnderItsPolicyWithThePageApi) {
    open(asset("main", "probe.html"));
    // probe.js ran as UTF-8; the inline script was blocked by the content security policy.
    EXPECT_EQ(js("main", "return [typeof kivo, kivo.label, window.inlineRan === undefined, "
                         "window.scriptText, document.title]"),
              json::parse(R"(["object", "main", true, "Tiếng Việt", "Kivo thử"])"));

    json state = js("main", call_js("get_state", nullptr));
    ASSERT_EQ(state[0], "resolved") << state;
    EXPECT_EQ(state[1]["version"], "0.1.2");
    ASSERT_FALSE(calls_.empty());
    EXPECT_EQ(calls_.back().label, "main");
    EXPECT_EQ(calls_.back().url, "kivo://app/probe.html");

    EXPECT_EQ(js("main", call_js("bridge_event", {{"ev", 1}})),
              json::parse(R"(["rejected", "bridge_event not allowed on window main"])"));
    EXPECT_EQ(js("main", call_js("login", {{"service", "Claude"}})),
              json::parse(R"(["rejected", "unknown service"])"));
    EXPECT_EQ(js("main", call_js("no_such_command", nullptr))[0], "rejected");
    // A page that is not embedded is not found; nothing else is served.
    EXPECT_EQ(js("main", "try { await (await fetch('kivo://app/missing.html')).text(); "
                         "return 'served'; } catch (e) { return 'refused'; }"),
              "refused");
}

TEST_F(ShellTest, AssetWindowsStayOnTheProgramsPagesAndOpenNothing) {
    open(asset("main", "probe.html"));
    js("main", "location.href = 'data:text/html,<title>elsewhere</title>'; "
               "window.open('https://example.invalid/'); return 0;");
    pump_for(500);
    EXPECT_EQ(js("main", "return [location.href, document.title]"),
              json::parse(R"(["kivo://app/probe.html", "Kivo thử"])"));
    EXPECT_EQ(shell_->current_url("main"), "kivo://app/probe.html");
    // Another asset page is fine.
    shell_->navigate("main", "kivo://app/probe.html?again");
    ASSERT_TRUE(pump_until([] { return shell_->current_url("main") == "kivo://app/probe.html?again"; }));
}

TEST_F(ShellTest, BridgeWindowsGetTheApiOnlyInTheirWorldAndCallsCarryTheirAddress) {
    WindowOptions o;
    o.label = "bridge-xai";
    o.url = "data:text/html,<title>remote</title><p>remote page</p>";
    o.kind = Kind::Bridge;
    o.visible = false;
    o.init_scripts = {"window.initRan = (window.initRan || 0) + 1;"};
    open(o);

    // The remote page's own scripts see neither the API, nor the handler, nor our scripts.
    EXPECT_EQ(js("bridge-xai", "return [typeof window.kivo, !!(window.webkit && "
                               "window.webkit.messageHandlers && window.webkit.messageHandlers.kivo), "
                               "typeof window.initRan]"),
              json::parse(R"(["undefined", false, "undefined"])"));
    const char* world = BRIDGE_WORLD.data();
    EXPECT_EQ(js("bridge-xai", "return [typeof kivo, kivo.label, window.initRan]", world),
              json::parse(R"(["object", "bridge-xai", 1])"));

    // Evals and events go to the bridge world.
    shell_->eval("bridge-xai", "window.evalRan = true;");
    shell_->emit("bridge-xai", "ping", 7);
    js("bridge-xai", "return 0", world);
    EXPECT_EQ(js("bridge-xai", "return window.evalRan === true", world), true);
    EXPECT_EQ(js("bridge-xai", "return window.evalRan === undefined"), true);

    // This page is not on a service's origin: every command is refused, and the router saw the
    // window's real address.
    calls_.clear();
    for (const char* cmd : {"bridge_event", "get_state", "set_prefs"}) {
        json r = js("bridge-xai", call_js(cmd, {{"ev", 1}, {"prefs", json::object()}}), world);
        EXPECT_EQ(r[0], "rejected") << cmd << " " << r;
    }
    ASSERT_EQ(calls_.size(), 3u);
    for (const auto& c : calls_) {
        EXPECT_EQ(c.label, "bridge-xai");
        EXPECT_EQ(c.url, o.url);
    }
    EXPECT_FALSE(std::filesystem::exists(*data_file("prefs.json")));
    EXPECT_EQ(js("bridge-xai", "try { await kivo.hideWindow(); return 'hidden'; } catch (e) "
                               "{ return e; }",
                 world),
              "hideWindow not allowed on window bridge-xai");
}

TEST_F(ShellTest, APageMessageOverSixteenMebibytesIsDroppedBeforeItIsRouted) {
    WindowOptions o;
    o.label = "bridge-claude";
    o.url = "data:text/html,<title>remote</title>";
    o.kind = Kind::Bridge;
    o.visible = false;
    open(o);
    const char* world = BRIDGE_WORLD.data();
    calls_.clear();
    // The message is {"invoke":"bridge_event","args":{"ev":"aaa…"}}: 42 bytes around the text.
    const std::string send =
        "const n = 16 * 1024 * 1024 - 42 + EXTRA; "
        "try { await kivo.invoke('bridge_event', {ev: 'a'.repeat(n)}); "
        "return 'answered'; } catch (e) { return e; }";
    auto with_extra = [&](int extra) {
        return js("bridge-claude", "const EXTRA = " + std::to_string(extra) + "; " + send, world);
    };
    EXPECT_EQ(with_extra(1), "page message too large");
    EXPECT_TRUE(calls_.empty());
    // At the cap it goes through to the router (which refuses this page's address).
    EXPECT_EQ(with_extra(0), "bridge_event not allowed on window bridge-claude");
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(ShellTest, SignInWindowsGetNoWayToCallAnything) {
    WindowOptions o = sign_in("login-grok", "/plain");
    o.visible = false;
    open(o);
    EXPECT_EQ(js("login-grok", "return [typeof window.kivo, !!(window.webkit && "
                               "window.webkit.messageHandlers && window.webkit.messageHandlers.kivo)]"),
              json::parse(R"(["undefined", false])"));
    EXPECT_EQ(js("login-grok", "return typeof kivo", BRIDGE_WORLD.data()), "undefined");
}

TEST_F(ShellTest, OnlyBridgePagesGetADirectLineAndOnlyTheirWorldSeesIt) {
    WindowOptions o;
    o.label = "bridge-claude";
    o.url = "data:text/html,<title>remote</title>";
    o.kind = Kind::Bridge;
    o.visible = false;
    // A frozen stand-in for the relay object.
    o.init_scripts = {
        "window.got = []; Object.defineProperty(window, '__probe', {value: Object.freeze({"
        "take(n, text, bytes) { window.got.push([n, text, bytes ? Array.from(bytes) : null]); }"
        "})});"};
    open(o);
    const char* world = BRIDGE_WORLD.data();
    ASSERT_TRUE(pump_until(
        [&] { return js(o.label, "return typeof window.__kivoLine", world) == "function"; }));
    EXPECT_EQ(js(o.label, "return typeof window.__kivoLine"), "undefined");

    // Down the line from another thread, without the UI thread, in order: calls with and
    // without bytes.
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            const std::vector<std::uint8_t> bytes{0, 255, static_cast<std::uint8_t>(i)};
            std::optional<std::span<const std::uint8_t>> with;
            if (i % 2) with = bytes;
            EXPECT_TRUE(shell_->relay_call(o.label, "__probe", "take",
                                           "[" + std::to_string(i) + ",\"t\"]", with));
        }
        EXPECT_TRUE(shell_->relay_call(o.label, "__probe", "take", "[100,\"end\"]", std::nullopt));
    });
    worker.join();
    ASSERT_TRUE(pump_until([&] { return js(o.label, "return window.got.length", world) == 101; }));
    json got = js(o.label, "return window.got", world);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(got[i], (i % 2 ? json{i, "t", {0, 255, i}} : json{i, "t", nullptr})) << i;
    EXPECT_EQ(got[100], (json{100, "end", nullptr}));

    // Up the line: a page message, routed like the page API's with the window's label and
    // address; text that is no page message is dropped.
    calls_.clear();
    EXPECT_EQ(js(o.label, "return __kivoLine('not a message')", world), true);
    EXPECT_EQ(js(o.label,
                 "return __kivoLine(JSON.stringify({invoke: 'bridge_event', "
                 "args: {ev: {t: 'ready'}}}))",
                 world),
              true);
    ASSERT_TRUE(pump_until([] { return !calls_.empty(); }));
    pump_for(200);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].label, o.label);
    EXPECT_EQ(calls_[0].url, o.url);
    EXPECT_EQ(calls_[0].command, "bridge_event");
    EXPECT_EQ(calls_[0].args, json::parse(R"({"ev": {"t": "ready"}})"));

    // The program's pages and sign-in pages get no line, and no hook in any world.
    open(asset("main", "probe.html"));
    WindowOptions login = sign_in("login-grok", "/plain");
    login.visible = false;
    open(login);
    pump_for(500);
    for (const char* label : {"main", "login-grok"}) {
        EXPECT_EQ(js(label, "return typeof window.__kivoLine"), "undefined") << label;
        EXPECT_EQ(js(label, "return typeof window.__kivoLine", world), "undefined") << label;
        EXPECT_FALSE(shell_->relay_call(label, "__probe", "take", "[1]", std::nullopt)) << label;
    }
}

TEST_F(ShellTest, EventsFromAnotherThreadArriveInRequestOrder) {
    open(asset("main", "probe.html"));
    std::optional<DisplayInfo> display;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i) shell_->emit("main", "tick", i);
        shell_->eval("main", "window.events.push('end');");
        display = shell_->primary_display();
    });
    worker.join();  // the worker never waited for the UI thread, which was not running
    ASSERT_TRUE(pump_until([&] { return js("main", "return window.events.length") == 201; }));
    json expected = json::array();
    for (int i = 0; i < 200; ++i) expected.push_back(i);
    expected.push_back("end");
    EXPECT_EQ(js("main", "return window.events"), expected);
    ASSERT_TRUE(display);
    EXPECT_EQ(display->width, 1280);
    EXPECT_EQ(display->height, 800);
    EXPECT_EQ(display->scale, 1.0);
}

// The HUD gets twenty levels a second while the user speaks: events reach the program's pages
// through the web-process extension, with no script compiled and answered per event. A listener
// called from an evaluated script has that script's "global code" below it on its stack.
TEST_F(ShellTest, EventsReachTheProgramsPagesWithoutAScriptEvaluationInOrderWithScripts) {
    open(asset("main", "probe.html"));
    js("main",
       "window.stacks = []; kivo.listen('tick', (n) => window.stacks.push([n, new Error().stack]));"
       "return 0");
    shell_->emit("main", "tick", 1);
    shell_->eval("main", "window.kivo.__emit('tick', 'script')");
    shell_->emit("main", "tick", json{{"a", "Tiếng Việt </script>"}});
    ASSERT_TRUE(pump_until([&] { return js("main", "return window.stacks.length") == 3; }));
    const json got = js("main", "return window.stacks");
    EXPECT_EQ(got[0][0], 1);
    EXPECT_EQ(got[1][0], "script");
    EXPECT_EQ(got[2][0], (json{{"a", "Tiếng Việt </script>"}}));
    EXPECT_EQ(got[0][1].get<std::string>().find("global code"), std::string::npos) << got[0][1];
    EXPECT_NE(got[1][1].get<std::string>().find("global code"), std::string::npos) << got[1][1];
    EXPECT_EQ(got[2][1].get<std::string>().find("global code"), std::string::npos) << got[2][1];
}

// The HUD's message sent while its page loads again after its web process ended is shown once the
// page is back, not lost in the dead or the half-loaded document.
TEST_F(ShellTest, EventsSentWhileAPageLoadsAgainReachItOnceItHasLoaded) {
    open(asset("main", "probe.html"));
    loaded_.clear();
    webkit_web_view_terminate_web_process(shell_->web_view("main"));
    shell_->emit("main", "tick", 1);  // no document can take it now
    shell_->navigate("main", "kivo://app/probe.html");
    shell_->emit("main", "tick", 2);  // the load is under way
    ASSERT_TRUE(pump_until([&] {
        return std::find(loaded_.begin(), loaded_.end(), "main") != loaded_.end();
    }));
    ASSERT_TRUE(pump_until([&] { return js("main", "return window.events.length") == 2; }));
    EXPECT_EQ(js("main", "return window.events"), json::array({1, 2}));
    // Once loaded, events go straight to the page again.
    shell_->emit("main", "tick", 3);
    ASSERT_TRUE(pump_until([&] { return js("main", "return window.events.length") == 3; }));
}

TEST_F(ShellTest, AWindowMadeFromAnotherThreadIsAnsweredOnceItExists) {
    WindowOptions o = asset("main", "probe.html");
    std::atomic<bool> answered = false;
    std::expected<void, std::string> result = std::unexpected(std::string("no answer"));
    std::thread worker([&] {
        result = shell_->create_window(o);
        answered = true;
    });
    created_.push_back(o.label);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(answered) << "answered before the UI thread made the window";
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(result) << result.error();
    EXPECT_NE(shell_->web_view("main"), nullptr);

    // A second window of that label is refused, to the worker that asked.
    std::thread again([&] { result = shell_->create_window(o); });
    again.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "a window labelled main already exists");
}

// Clipboard calls from other threads go through the shell's UI queue: they run when the UI thread
// runs its queue (never on the caller's thread), and one that gave up waiting is dropped.
TEST_F(ShellTest, ClipboardCallsFromWorkersRunOnTheUiQueueAndATimedOutOneIsDropped) {
    auto clipboard = platform::make_gtk_clipboard(*shell_, std::chrono::milliseconds(300));
    ASSERT_TRUE(clipboard);
    Clipboard& cb = **clipboard;
    ASSERT_TRUE(cb.set_text("before"));  // on the UI thread: at once

    std::atomic<bool> answered = false;
    std::expected<void, std::string> set = std::unexpected(std::string("no answer"));
    std::thread worker([&] {
        set = cb.set_text("from a worker");
        answered = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(answered) << "ran before the UI thread ran its queue";
    ASSERT_TRUE(pump_until([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(set) << set.error();
    EXPECT_EQ(cb.get_text(), "from a worker");

    std::thread late([&] { set = cb.set_text("too late"); });
    late.join();  // the UI thread is busy meanwhile: the call gives up
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), "the clipboard did not answer");
    pump_for(200);
    EXPECT_EQ(cb.get_text(), "from a worker");
}

TEST_F(ShellTest, TheHudNeverTakesTheFocusAndHidesItself) {
    open(asset("hud", "probe.html"));
    GtkWidget* hud = gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("hud")));

    // A window manager decides about focus as on a desktop, and an application the user is
    // typing in.
    GPid wm = 0;
    const char* wm_argv[] = {"openbox", "--sm-disable", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(wm_argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, &wm, nullptr));
    ASSERT_TRUE(pump_until([] {
        return run_command("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
               std::string::npos;
    }));
    GPid xterm = 0;
    const char* argv[] = {"xterm", "-title", "typing-here", nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                              nullptr, nullptr, &xterm, nullptr));
    std::string xterm_window;
    ASSERT_TRUE(pump_until([&] {
        xterm_window = run_command("xdotool search --onlyvisible --name typing-here 2>/dev/null");
        return !xterm_window.empty();
    }));
    run_command("xdotool windowfocus --sync " + xterm_window);
    ASSERT_EQ(run_command("xdotool getwindowfocus"), xterm_window);

    shell_->set_size("hud", 560, 300);
    shell_->set_position("hud", 360, 390);
    shell_->show("hud");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(hud); }));
    pump_for(300);
    EXPECT_EQ(run_command("xdotool getwindowfocus"), xterm_window);
    // What window managers go by: no input focus wanted, a notification window, not in the
    // taskbar.
    std::string xid = std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(hud)));
    std::string props = run_command("xprop -id " + xid + " WM_HINTS _NET_WM_WINDOW_TYPE _NET_WM_STATE");
    EXPECT_NE(props.find("accepts input or input focus: False"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_WINDOW_TYPE_NOTIFICATION"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
    shell_->focus("hud");  // a no-focus window keeps its promise even when asked
    pump_for(300);
    EXPECT_EQ(run_command("xdotool getwindowfocus"), xterm_window);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(hud), &w, &h);
    EXPECT_EQ(std::pair(w, h), std::pair(560, 300));

    // The page hides its own window.
    EXPECT_EQ(js("hud", "return await kivo.hideWindow()"), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(hud));
    kill(xterm, SIGTERM);
    g_spawn_close_pid(xterm);
    kill(wm, SIGTERM);
    g_spawn_close_pid(wm);
}

TEST_F(ShellTest, APreloadedPageLoadsAheadButItsWindowAndEventsComeAtItsOwnStep) {
    WindowOptions o;
    o.label = "bridge-claude";
    o.url = "data:text/html,<title>remote</title><p>remote page</p>";
    o.kind = Kind::Bridge;
    o.visible = false;
    o.init_scripts = {
        "window.postedAt = Date.now(); kivo.post('bridge_event', {ev: {t: 'ready'}});"};
    shell_->preload(o);
    pump_for(1500);
    // Loaded meanwhile, but the window does not exist yet and nothing reached the core.
    EXPECT_FALSE(shell_->has_window(o.label));
    EXPECT_TRUE(loaded_.empty());
    EXPECT_TRUE(calls_.empty());

    const double created_at = static_cast<double>(g_get_real_time()) / 1000.0;
    open(o);
    // The page was taken as it was, not reloaded: its message came before the window was made,
    // and reaches the core only now, with the window's label and address.
    const char* world = BRIDGE_WORLD.data();
    EXPECT_LT(js(o.label, "return window.postedAt", world).get<double>(), created_at);
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].label, o.label);
    EXPECT_EQ(calls_[0].url, o.url);
    EXPECT_EQ(calls_[0].command, "bridge_event");
    EXPECT_EQ(std::count(loaded_.begin(), loaded_.end(), o.label), 1);
    EXPECT_EQ(js(o.label, "return typeof kivo.post", world), "function");
}

TEST_F(ShellTest, ASignInWindowShowsItsHostAndStaysOnSafeAddresses) {
    test_log_on();
    open(sign_in("login-claude", "/sign-in"));
    GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("login-claude"))));
    const std::string title = "Đăng nhập Claude — " + site_->host() + " (không an toàn)";
    EXPECT_EQ(title_of(window), title);

    // The page tries to go elsewhere: a data page, another origin, the program's own pages.
    for (const std::string& target : {std::string("data:text/html,<form>password</form>"),
                                      site_->other_origin() + "/elsewhere",
                                      std::string("kivo://app/probe.html")}) {
        js("login-claude", "location.href = " + json(target).dump() + "; return 0;");
        pump_for(300);
        EXPECT_EQ(shell_->current_url("login-claude"), site_->origin() + "/sign-in") << target;
    }
    EXPECT_FALSE(site_->requested("/elsewhere"));
    EXPECT_TRUE(logged("sign-in window refused to go to " + site_->other_origin() + "/elsewhere"));
    EXPECT_EQ(title_of(window), title);
    // Allowed: the same site.
    js("login-claude", "location.href = '/next'; return 0;");
    ASSERT_TRUE(pump_until([&] { return site_->requested("/next"); }));
}

TEST_F(ShellTest, ASignInPageOpensOnePopUpOnlyWhenAskedAndItClosesWithItsWindow) {
    test_log_on();
    const std::size_t before = toplevels().size();
    open(sign_in("login-grok", "/sign-in"));
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(shell_->web_view("login-grok")));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    pump_for(500);
    // The pop-up the page opened by itself never came.
    EXPECT_FALSE(site_->requested("/unasked"));
    EXPECT_EQ(toplevels().size(), before + 1);

    // A click opens one.
    auto [x, y] = middle_of(window);
    run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_TRUE(pump_until([&] { return toplevels().size() == before + 2; }));
    GtkWindow* popup = nullptr;
    for (GtkWindow* w : toplevels())
        if (GTK_WIDGET(w) != window && gtk_window_get_transient_for(w) == GTK_WINDOW(window))
            popup = w;
    ASSERT_NE(popup, nullptr);
    const std::string popup_title = "Provider — " + site_->host() + " (không an toàn)";
    ASSERT_TRUE(pump_until([&] { return title_of(popup) == popup_title; })) << title_of(popup);

    // The pop-up's own click opens nothing more.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(popup)); }));
    pump_for(300);
    auto [px, py] = middle_of(GTK_WIDGET(popup));
    run_command("xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) + " click 1");
    pump_for(800);
    EXPECT_FALSE(site_->requested("/nested"));
    EXPECT_EQ(toplevels().size(), before + 2);
    EXPECT_TRUE(logged("sign-in pop-up refused to open"));

    // Closing the sign-in window closes its pop-up.
    shell_->close("login-grok");
    ASSERT_TRUE(pump_until([&] { return toplevels().size() == before; }));
}

TEST_F(ShellTest, NoWebViewSavesADownload) {
    test_log_on();
    WindowOptions bridge;
    bridge.label = "bridge-xai";
    bridge.url = site_->origin() + "/plain";
    bridge.kind = Kind::Bridge;
    bridge.visible = false;
    open(bridge);
    open(sign_in("login-claude", "/plain"));
    for (const char* label : {"bridge-xai", "login-claude"}) {
        site_->forget();
        {
            std::lock_guard lock(log_mutex);
            log_lines.clear();
        }
        shell_->navigate(label, site_->origin() + "/download");
        ASSERT_TRUE(pump_until([&] { return site_->requested("/download"); })) << label;
        pump_for(1500);
        EXPECT_TRUE(logged("download refused from " + site_->host())) << label;
        // Nowhere under the session's home: not in Downloads, not anywhere else. Looked for after
        // each download: WebKit removes the file of a later one that fails on the same name.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 g_get_home_dir(), std::filesystem::directory_options::skip_permission_denied))
            EXPECT_EQ(entry.path().filename().string().find("kivo-probe"), std::string::npos)
                << label << " saved " << entry.path();
    }
}

// A direct line that receives a record over its bound gives up, and the core hears of it: the
// requests whose events were on it end instead of waiting for their time-outs.
TEST_F(ShellTest, ADirectLineThatGivesUpIsReported) {
    WindowOptions o;
    o.label = "bridge-claude";
    o.url = "data:text/html,<title>remote</title>";
    o.kind = Kind::Bridge;
    o.visible = false;
    open(o);
    const char* world = BRIDGE_WORLD.data();
    ASSERT_TRUE(pump_until(
        [&] { return js(o.label, "return typeof window.__kivoLine", world) == "function"; }));
    // The page's load is told in its three steps: started, committed, finished.
    std::vector<PageLoad> steps;
    for (const auto& [label, load] : loads_)
        if (label == o.label) steps.push_back(load);
    EXPECT_EQ(steps, (std::vector<PageLoad>{PageLoad::Started, PageLoad::Committed,
                                            PageLoad::Finished}));

    EXPECT_TRUE(lines_lost_.empty());
    js(o.label, "__kivoLine('x'.repeat(18 * 1024 * 1024)); return 0;", world);
    ASSERT_TRUE(pump_until([&] { return !lines_lost_.empty(); }));
    EXPECT_EQ(lines_lost_, std::vector<std::string>{o.label});
    EXPECT_FALSE(shell_->relay_call(o.label, "__probe", "take", "[1]", std::nullopt));
}

}  // namespace
}  // namespace kivo
