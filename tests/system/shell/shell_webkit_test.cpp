// The GTK shell with real WebKitGTK views under Xvfb: the program's scheme and its security policy,
// the page API in the right worlds only, every call checked with the calling window's label and
// current address, navigation kept on the program's pages, events in order from other threads,
// and the HUD window that never takes the focus.
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <thread>

#include <signal.h>

#include "app/app.hpp"
#include "core/commands.hpp"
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

class ShellTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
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
        };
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
    }

    void open(WindowOptions o) {
        std::string label = o.label;
        ASSERT_TRUE(shell_->create_window(o));
        created_.push_back(label);
        ASSERT_TRUE(pump_until([&] {
            return std::find(loaded_.begin(), loaded_.end(), label) != loaded_.end();
        })) << label << " never loaded";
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
    std::vector<std::string> created_;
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
    WindowOptions o;
    o.label = "login-grok";
    o.url = "data:text/html,<title>sign in</title>";
    o.kind = Kind::SignIn;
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
    WindowOptions sign_in;
    sign_in.label = "login-grok";
    sign_in.url = "data:text/html,<title>sign in</title>";
    sign_in.kind = Kind::SignIn;
    sign_in.visible = false;
    open(sign_in);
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

}  // namespace
}  // namespace kivo
