// The WebView2 shell's own logic under Wine, against a stand-in for the runtime
// (webview2_double/): real Win32 windows on a private X display, the runtime's objects faked.
// What only the real runtime can show (pages drawing, scripts running) is for a Windows machine.
#include "platform/windows/webview2_shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "message_pump.hpp"
#include "platform/windows/webview2_page_text.hpp"
#include "webview2_double/webview2_double.hpp"

namespace kivo::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using json = nlohmann::json;
using webview2_double::FakeController;
using webview2_double::FakeRuntime;
using webview2_double::FakeView;

// The embedded files the shell serves under the asset origin. The tests compare what comes back
// byte for byte with these entries, and each lookup is by the exact name.
constexpr std::array<embedded::Entry, 3> PAGES{{
    {"index.html", "<!doctype html><p>Cài đặt</p>"},
    {"app.js", "kivo.invoke('get_state');"},
    {"logo.png", std::string_view("\x89PNG\r\n\x1a\n\0\0", 10)},
}};

// Copied into a std::string so the tests can build addresses with + and substr.
const std::string ASSET = std::string(WEBVIEW_ASSET_ORIGIN);

// Lets queued window messages and posted work run. Its condition never holds, so only the limit of
// 50 ends it. Tests call it before checking that something did not happen.
void pump() {
    pump_until([] { return false; }, 50);
}

// Every test window starts hidden and 400 by 300. Its label is the key that has_window, handle,
// view and controller look windows up by.
WindowOptions window(std::string label, std::string url, WindowOptions::Kind kind) {
    WindowOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    o.kind = kind;
    o.visible = false;
    o.width = 400;
    o.height = 300;
    return o;
}

// An Asset window whose address is in the program's own scheme. The shell maps it to the asset
// origin before navigating, as the ordering test checks.
WindowOptions main_window() {
    return window("main", "kivo://app/index.html", WindowOptions::Kind::Asset);
}

WindowOptions bridge_window() {
    WindowOptions o =
        window("bridge-claude", "https://speech.example/robots.txt", WindowOptions::Kind::Bridge);
    // The relay script is folded into the bridge window's single script, between the page API and
    // the part that deletes window.kivo.
    o.init_scripts = {"/* relay */ window.relayInstalled = true;"};
    return o;
}

// The only visible window. Its title becomes the prefix of the window caption, and its extra
// origin is the one plain-HTTP place its pages may still load.
WindowOptions sign_in_window() {
    WindowOptions o =
        window("login-claude", "https://speech.example/login", WindowOptions::Kind::SignIn);
    o.title = "Đăng nhập Claude";
    o.visible = true;
    o.extra_origins = {"http://speech.localhost:8443"};
    return o;
}

// The page API's key, as the window's script holds it.
std::string secret_of(const FakeView& view) {
    // Returns the 32-hex-digit key from the first init script that declares one, and an empty
    // string when no script does, as for sign-in windows.
    std::smatch m;
    for (const auto& script : view.scripts)
        if (std::regex_search(script, m, std::regex(R"re(const secret = "([0-9a-f]{32})";)re")))
            return m[1];
    return {};
}

// Builds the wire form that unframe_page_message accepts: key, newline, decimal id, newline, JSON
// body. For example, key k, id 7 and {} give "k\n7\n{}".
std::string framed(const std::string& secret, int id, const json& body) {
    return secret + "\n" + std::to_string(id) + "\n" + body.dump();
}

// Each test gets a fresh FakeRuntime and shell. The handlers only record what they hear into the
// vectors below, and the tests inspect those vectors.
class WebView2ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The double's list of unexpected calls is shared across tests, so it is emptied here, and
        // TearDown then sees only this test's calls.
        webview2_double::unexpected_calls().clear();
        WebView2Shell::Config config;
        config.pages = PAGES;
        // The environment stays pending until runtime.finish() is called. This lets tests queue
        // work before any web view exists.
        config.start_environment = runtime.starter();
        auto made = WebView2Shell::create(std::move(config));
        ASSERT_TRUE(made) << made.error();
        shell = *made;
        ShellHandlers h;
        // The reply callback is kept, not called. The test then decides when to answer, from which
        // thread, and whether the document changes first.
        h.on_command = [this](CommandCall call, std::function<void(CommandResult)> reply) {
            commands.push_back(std::move(call));
            replies.push_back(std::move(reply));
        };
        h.on_page_load = [this](const std::string& label, const std::string& url, PageLoad load) {
            // Maps each PageLoad value to a word, so every entry reads "label word address", as
            // the load test expects.
            const char* what = load == PageLoad::Started     ? "started"
                               : load == PageLoad::Committed ? "committed"
                                                             : "finished";
            loads.push_back(label + " " + what + " " + url);
        };
        h.on_web_process_ended = [this](const std::string& label) { ended.push_back(label); };
        // Returning true lets a user close proceed. The close test then expects the window to be
        // gone.
        h.on_close_requested = [this](const std::string& label) {
            close_asked.push_back(label);
            return true;
        };
        shell->set_handlers(std::move(h));
    }

    void TearDown() override {
        // The shell is destroyed before the check, so calls made while it closes its views are
        // counted too.
        shell.reset();
        EXPECT_THAT(webview2_double::unexpected_calls(), IsEmpty());
    }

    // The environment arrives and every controller asked for is made.
    void start_views() {
        // finish delivers the environment. complete_controllers then finishes every controller
        // requested so far, and only after that can view() and controller() find them.
        runtime.finish();
        runtime.environment().complete_controllers();
    }
    FakeView& view(const std::string& label) {
        // Throws instead of returning null, so a test that looks too early fails with the label
        // named.
        FakeView* v = runtime.environment().view_of(shell->handle(label));
        if (!v) throw std::runtime_error("no view for " + label);
        return *v;
    }
    FakeController& controller(const std::string& label) {
        FakeController* c = runtime.environment().controller_of(shell->handle(label));
        if (!c) throw std::runtime_error("no controller for " + label);
        return *c;
    }

    FakeRuntime runtime;
    std::shared_ptr<WebView2Shell> shell;
    std::vector<CommandCall> commands;
    std::vector<std::function<void(CommandResult)>> replies;
    std::vector<std::string> loads;
    std::vector<std::string> ended;
    std::vector<std::string> close_asked;
};

// Only the program's own scheme and the asset origin map to each other. Any other address passes
// through unchanged in both directions.
TEST(WebViewAddresses, MapOnlyTheProgramsOwnOrigin) {
    struct Case {
        std::string kivo, webview;
    };
    // Query and fragment survive the mapping, and an address with no path maps to the bare origin.
    const Case both_ways[] = {
        {"kivo://app/index.html", ASSET + "/index.html"},
        {"kivo://app/hud.html?x#y", ASSET + "/hud.html?x#y"},
        {"kivo://app", ASSET},
        {"https://claude.ai/robots.txt", "https://claude.ai/robots.txt"},
    };
    for (const auto& c : both_ways) {
        EXPECT_EQ(to_webview_url(c.kivo), c.webview);
        EXPECT_EQ(from_webview_url(c.webview), c.kivo);
    }
    // Look-alikes stay foreign: the router then refuses them.
    for (const std::string& foreign : std::vector<std::string>{
             ASSET + ".evil.example/index.html", ASSET + ":8443/index.html",
             "https://user@" + ASSET.substr(8) + "/index.html",
             "http://app.kivo.invalid/index.html", "kivo://app.evil/index.html"})
        EXPECT_EQ(from_webview_url(foreign), foreign);
    // The other direction is just as strict: a program-scheme address with a different host is
    // left alone.
    EXPECT_EQ(to_webview_url("kivo://app.evil/x"), "kivo://app.evil/x");
}

// Accepts only a message whose first line is exactly the key, followed by a non-negative decimal
// id and the body.
TEST(PageMessages, FramesWithTheWindowsKeyOnly) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    auto ok = unframe_page_message(key + "\n7\n{\"invoke\":\"get_state\"}", key);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id, 7u);
    EXPECT_EQ(ok->body, "{\"invoke\":\"get_state\"}");
    // Each of these is rejected: no key line at all, an empty key, no id line, a negative id, an
    // id with trailing characters, a key that differs in its last digit, and a key with one extra
    // character.
    for (const std::string& bad : std::vector<std::string>{
             "{\"invoke\":\"get_state\"}", "\n1\n{}", key + "\n{}", key + "\n-1\n{}",
             key + "\n1x\n{}", "0123456789abcdef0123456789abcdee\n1\n{}", key + "0\n1\n{}"})
        EXPECT_FALSE(unframe_page_message(bad, key)) << bad;
    // An empty expected key refuses even a message whose key line is also empty, so a window
    // without a key accepts nothing.
    EXPECT_FALSE(unframe_page_message("\n1\n{}", ""));  // a window without a key takes nothing
}

TEST_F(WebView2ShellTest, WindowsExistAtOnceAndTheirViewsApplyWhatWasAskedInOrder) {
    // A transparent HUD, which later must get a background colour with alpha 0 on its controller.
    WindowOptions hud = window("hud", "kivo://app/hud.html", WindowOptions::Kind::Asset);
    hud.transparent = true;
    hud.focus = false;
    hud.decorations = false;
    ASSERT_TRUE(shell->create_window(main_window()));
    ASSERT_TRUE(shell->create_window(hud));
    ASSERT_TRUE(shell->create_window(bridge_window()));
    ASSERT_TRUE(shell->create_window(sign_in_window()));
    EXPECT_TRUE(shell->has_window("hud"));
    // A label already in use is refused, and the first window is kept.
    EXPECT_FALSE(shell->create_window(main_window())) << "a second window of one label";
    EXPECT_EQ(shell->current_url("main"), "kivo://app/index.html");
    // Asked before the environment exists: kept.
    shell->eval("bridge-claude", "first()");
    shell->navigate("bridge-claude", "https://speech.example/other");
    shell->eval("bridge-claude", "second()");
    shell->reload("main");
    EXPECT_THAT(runtime.environment().asked, IsEmpty());

    runtime.finish();
    // One controller request for each of the four windows, made as soon as the environment
    // arrives.
    ASSERT_EQ(runtime.environment().asked.size(), 4u);
    runtime.environment().complete_controllers();

    for (const char* label : {"main", "hud", "bridge-claude", "login-claude"}) {
        SCOPED_TRACE(label);
        FakeController& c = controller(label);
        // Each view's bounds match its window's client area, and every view is visible even though
        // three windows are hidden.
        RECT client{};
        GetClientRect(shell->handle(label), &client);
        EXPECT_EQ(c.bounds.right, client.right);
        EXPECT_EQ(c.bounds.bottom, client.bottom);
        EXPECT_TRUE(c.visible);
    }
    ASSERT_TRUE(controller("hud").background);
    EXPECT_EQ(controller("hud").background->A, 0);
    // Only transparent windows get a background set; the others keep the runtime's default.
    EXPECT_FALSE(controller("main").background);

    // Scripts first, then the first page, then what was asked meanwhile, in order.
    EXPECT_THAT(view("main").calls,
                ElementsAre("add script", "navigate " + ASSET + "/index.html", "reload"));
    // Evaluations in a bridge window reach the relay through the window's key.
    const std::string bridge_key = secret_of(view("bridge-claude"));
    // Held evaluations and navigations keep the order they were asked in. Each evaluation is
    // wrapped by bridge_eval_script with that window's key.
    EXPECT_THAT(view("bridge-claude").calls,
                ElementsAre("add script", "navigate https://speech.example/robots.txt",
                            "execute " + bridge_eval_script("first()", bridge_key),
                            "navigate https://speech.example/other",
                            "execute " + bridge_eval_script("second()", bridge_key)));
    // Sign-in windows get no script and only their first navigation.
    EXPECT_THAT(view("login-claude").calls, ElementsAre("navigate https://speech.example/login"));

    // The page API for the program's pages and the bridge pages; nothing for sign-in pages.
    ASSERT_EQ(view("main").scripts.size(), 1u);
    // The program's page keeps window.kivo: the deleting part appears only in bridge scripts.
    EXPECT_THAT(view("main").scripts[0], HasSubstr("chrome.webview"));
    EXPECT_THAT(view("main").scripts[0], HasSubstr("\"main\""));
    EXPECT_THAT(view("main").scripts[0], Not(HasSubstr("delete window.kivo")));
    ASSERT_EQ(view("bridge-claude").scripts.size(), 1u);
    // In the bridge script the page API text comes before the relay's text, and the deletion of
    // window.kivo comes after both.
    const std::string& bridge = view("bridge-claude").scripts[0];
    const auto api = bridge.find("chrome.webview");
    const auto relay = bridge.find("relayInstalled");
    const auto closing = bridge.find("delete window.kivo");
    ASSERT_NE(closing, std::string::npos);
    EXPECT_LT(api, relay);
    EXPECT_LT(relay, closing);
    // Each window has its own key, so one window's messages cannot pass in another.
    EXPECT_NE(secret_of(view("main")), secret_of(view("bridge-claude")));
    EXPECT_THAT(view("login-claude").scripts, IsEmpty());
    // Web messages are off for sign-in views and on for program views, and host objects stay off.
    EXPECT_EQ(view("login-claude").settings->web_messages, false);
    EXPECT_EQ(view("main").settings->web_messages, true);
    EXPECT_EQ(view("main").settings->host_objects, false);

    // The program's origin is served in the program's windows only.
    EXPECT_THAT(
        view("main").filters,
        ElementsAre(ASSET + "/* " +
                    std::to_string(static_cast<int>(COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))));
    EXPECT_THAT(view("bridge-claude").filters, IsEmpty());
    EXPECT_THAT(view("login-claude").filters, IsEmpty());
}

TEST_F(WebView2ShellTest, ViewFollowsTheWindowsSizeAndCloseAsksTheHandler) {
    ASSERT_TRUE(shell->create_window(main_window()));
    start_views();
    shell->set_size("main", 640, 500);
    EXPECT_EQ(controller("main").bounds.right, 640);
    EXPECT_EQ(controller("main").bounds.bottom, 500);
    // Only the change in the counter matters, because creating the view may already have counted
    // moves.
    const int moved = controller("main").moved;
    shell->set_position("main", 30, 40);
    EXPECT_GT(controller("main").moved, moved) << "the view hears that its window moved";
    FakeController* c = &controller("main");
    // The extra reference keeps the controller object readable after the shell releases it on
    // close; Release below balances it.
    c->AddRef();
    // SendMessageW runs the close at once, so the handler's answer and the teardown are visible on
    // the next line.
    SendMessageW(shell->handle("main"), WM_CLOSE, 0, 0);
    EXPECT_THAT(close_asked, ElementsAre("main"));
    EXPECT_FALSE(shell->has_window("main"));
    EXPECT_TRUE(c->closed);
    // The controller was closed while its window still existed, not after the window was
    // destroyed.
    EXPECT_TRUE(c->closed_before_its_window) << "closed while the window it draws in existed";
    // A closed label has no current address.
    EXPECT_EQ(shell->current_url("main"), std::nullopt);
    c->Release();
}

TEST_F(WebView2ShellTest, CommandsCarryTheAddressTheRuntimeReportsNeverOneThePageClaims) {
    ASSERT_TRUE(shell->create_window(main_window()));
    ASSERT_TRUE(shell->create_window(bridge_window()));
    start_views();
    FakeView& main = view("main");
    FakeView& bridge = view("bridge-claude");
    ASSERT_TRUE(main.load(ASSET + "/index.html"));
    ASSERT_TRUE(bridge.load("https://speech.example/robots.txt"));
    const std::string key = secret_of(main);
    ASSERT_EQ(key.size(), 32u);

    // The runtime reports the asset address, and the handler receives it in the program's scheme.
    main.post_from_page(framed(key, 1, {{"invoke", "get_state"}, {"args", json::object()}}),
                        ASSET + "/index.html");
    // A document that got into the window names the program's page: its real address counts.
    main.post_from_page(framed(key, 2, {{"invoke", "get_state"}, {"url", "kivo://app/index.html"}}),
                        "https://evil.example/");
    // Id 0 is accepted, and args reach the handler as parsed JSON.
    bridge.post_from_page(
        framed(secret_of(bridge), 0, {{"invoke", "bridge_event"}, {"args", {{"ev", 1}}}}),
        "https://speech.example/robots.txt");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].label, "main");
    EXPECT_EQ(commands[0].url, "kivo://app/index.html");
    EXPECT_EQ(commands[0].command, "get_state");
    // The address comes from the runtime, so this command carries the foreign address despite the
    // page's claim.
    EXPECT_EQ(commands[1].url, "https://evil.example/");
    EXPECT_EQ(commands[2].label, "bridge-claude");
    EXPECT_EQ(commands[2].url, "https://speech.example/robots.txt");
    EXPECT_EQ(commands[2].args, json({{"ev", 1}}));

    // Without the window's key (a page script posting by itself), with another window's key, or
    // not a string: nothing runs and nothing answers.
    main.post_from_page(json({{"invoke", "get_state"}}).dump(), ASSET + "/index.html");
    main.post_from_page(framed(secret_of(bridge), 3, {{"invoke", "get_state"}}),
                        ASSET + "/index.html");
    main.post_from_page(std::nullopt, ASSET + "/index.html");
    // None of the three reached the handler.
    EXPECT_EQ(commands.size(), 3u);
    // Refused messages get no reply either, not even an error.
    EXPECT_THAT(main.posted, IsEmpty());

    // A malformed message is answered with an error and runs nothing.
    main.post_from_page(key + "\n4\n[1,2]", ASSET + "/index.html");
    ASSERT_TRUE(pump_until([&] { return !main.posted.empty(); }));
    EXPECT_EQ(json::parse(main.posted.back()),
              json({{"kivo", "reply"}, {"id", 4}, {"err", "malformed page message"}}));

    // hideWindow: the program's page may; a bridge page may not.
    shell->show("main");
    pump();
    main.post_from_page(framed(key, 5, {{"hide", true}}), ASSET + "/index.html");
    bridge.post_from_page(framed(secret_of(bridge), 6, {{"hide", true}}),
                          "https://speech.example/robots.txt");
    // main receives two posts: the error for id 4 and the reply to id 5. The bridge receives one
    // refusal.
    ASSERT_TRUE(pump_until([&] { return main.posted.size() == 2 && bridge.posted.size() == 1; }));
    EXPECT_FALSE(IsWindowVisible(shell->handle("main")));
    // A successful hide answers with ok set to null.
    EXPECT_EQ(json::parse(main.posted.back()),
              json({{"kivo", "reply"}, {"id", 5}, {"ok", nullptr}}));
    EXPECT_EQ(json::parse(bridge.posted.back())["err"],
              "hideWindow not allowed on window bridge-claude");
}

TEST_F(WebView2ShellTest, EventsWaitForThePageAndArriveInOrderFromAnyThread) {
    ASSERT_TRUE(shell->create_window(main_window()));
    // Emitted before any view exists: held, not lost.
    shell->emit("main", "state", {{"n", 0}});  // before the view exists
    start_views();
    FakeView& main = view("main");
    ASSERT_TRUE(main.start(ASSET + "/index.html"));
    // Started and committed but not completed: events are still held.
    main.commit(ASSET + "/index.html");
    // Emits from another thread are queued, and they keep their call order.
    std::thread other([&] {
        for (int i = 1; i <= 3; ++i) shell->emit("main", "state", {{"n", i}});
    });
    other.join();
    pump();
    EXPECT_THAT(main.posted, IsEmpty()) << "the page has not loaded yet";
    // Completion releases the held events in order: n from 0 to 3, then the HUD value, making five
    // posts.
    main.complete();
    std::thread more([&] { shell->emit("main", "hud", 0.5); });
    more.join();
    ASSERT_TRUE(pump_until([&] { return main.posted.size() == 5; }));
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(json::parse(main.posted[static_cast<std::size_t>(i)]),
                  json({{"kivo", "event"}, {"name", "state"}, {"payload", {{"n", i}}}}));
    EXPECT_EQ(json::parse(main.posted[4])["payload"], 0.5);

    // Loading again: events wait for the new document.
    ASSERT_TRUE(main.start(ASSET + "/index.html"));
    shell->emit("main", "state", {{"n", 9}});
    EXPECT_EQ(main.posted.size(), 5u);
    main.commit(ASSET + "/index.html");
    main.complete();
    // Checked without pumping, so the held event is delivered as part of handling the completion.
    EXPECT_EQ(main.posted.size(), 6u);
}

TEST_F(WebView2ShellTest, RepliesReachTheAskingDocumentOrNobody) {
    ASSERT_TRUE(shell->create_window(main_window()));
    ASSERT_TRUE(shell->create_window(bridge_window()));
    start_views();
    FakeView& main = view("main");
    ASSERT_TRUE(main.load(ASSET + "/index.html"));
    const std::string key = secret_of(main);
    // Two commands are pending at once, with replies numbered 0 and 1 in the vector.
    main.post_from_page(framed(key, 1, {{"invoke", "get_state"}}), ASSET + "/index.html");
    main.post_from_page(framed(key, 2, {{"invoke", "get_state"}}), ASSET + "/index.html");
    ASSERT_EQ(replies.size(), 2u);
    // Answering only the second, from another thread, delivers a reply with id 2 once the pump
    // runs.
    std::thread([&] { replies[1](json(42)); }).join();
    ASSERT_TRUE(pump_until([&] { return main.posted.size() == 1; }));
    EXPECT_EQ(json::parse(main.posted[0]), json({{"kivo", "reply"}, {"id", 2}, {"ok", 42}}));

    // The page loads again before the first answer: the new document did not ask.
    ASSERT_TRUE(main.load(ASSET + "/index.html"));
    // The late answer to the first command, sent after the reload, is not posted to the new
    // document.
    std::thread([&] { replies[0](std::unexpected(std::string("late"))); }).join();
    pump();
    EXPECT_EQ(main.posted.size(), 1u);

    // A bridge window closed while its command is being answered: the answer is dropped.
    FakeView* bridge = &view("bridge-claude");
    // The extra reference keeps the view readable after the shell closes it; Release at the end
    // balances it.
    bridge->AddRef();
    ASSERT_TRUE(bridge->load("https://speech.example/robots.txt"));
    bridge->post_from_page(framed(secret_of(*bridge), 1, {{"invoke", "bridge_event"}}),
                           "https://speech.example/robots.txt");
    ASSERT_EQ(replies.size(), 3u);
    // The answer races the close. The test requires only that nothing is posted and the window is
    // gone.
    std::thread answering([&] { replies[2](json(nullptr)); });
    shell->close("bridge-claude");
    answering.join();
    pump();
    EXPECT_FALSE(shell->has_window("bridge-claude"));
    EXPECT_THAT(bridge->posted, IsEmpty());
    bridge->Release();
}

TEST_F(WebView2ShellTest, PageLoadsAreReportedWithTheProgramsAddresses) {
    ASSERT_TRUE(shell->create_window(main_window()));
    ASSERT_TRUE(shell->create_window(bridge_window()));
    start_views();
    ASSERT_TRUE(view("main").load(ASSET + "/index.html"));
    ASSERT_TRUE(view("bridge-claude").load("https://speech.example/robots.txt"));
    // Every load reports started, committed and finished, with asset addresses given back in the
    // program's scheme.
    EXPECT_THAT(loads, ElementsAre("main started kivo://app/index.html",
                                   "main committed kivo://app/index.html",
                                   "main finished kivo://app/index.html",
                                   "bridge-claude started https://speech.example/robots.txt",
                                   "bridge-claude committed https://speech.example/robots.txt",
                                   "bridge-claude finished https://speech.example/robots.txt"));
    EXPECT_EQ(shell->current_url("bridge-claude"), "https://speech.example/robots.txt");
    // The program's pages stay on the program's pages and open no windows; bridge pages open none.
    loads.clear();
    // Program windows refuse foreign and look-alike navigations at start, and report only the
    // navigation they allow.
    EXPECT_FALSE(view("main").start("https://evil.example/"));
    EXPECT_FALSE(view("main").start(ASSET + ".evil.example/"));
    EXPECT_TRUE(view("main").start(ASSET + "/index.html"));
    EXPECT_THAT(loads, ElementsAre("main started kivo://app/index.html"));
    for (const char* label : {"main", "bridge-claude"}) {
        // A user-initiated request for a new window is handled and opens nothing, in program and
        // bridge windows alike.
        auto opened = view(label).open_window("https://speech.example/x", true);
        EXPECT_TRUE(opened->handled) << label;
        EXPECT_FALSE(opened->new_window) << label;
    }
    // Downloads in bridge windows are cancelled.
    EXPECT_TRUE(view("bridge-claude").download()->cancel);
}

TEST_F(WebView2ShellTest, ProgramFilesAreServedFromTheEmbeddedBytesWithTheirPolicy) {
    ASSERT_TRUE(shell->create_window(main_window()));
    start_views();
    // The query string is ignored when the file is looked up.
    auto page = view("main").request(ASSET + "/index.html?x=1");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->content, PAGES[0].bytes);
    // The content type follows the file's extension, and program pages carry this content security
    // policy.
    EXPECT_THAT(page->headers, HasSubstr("Content-Type: text/html; charset=utf-8\r\n"));
    EXPECT_THAT(page->headers,
                HasSubstr("Content-Security-Policy: default-src 'self'; style-src 'self' "
                          "'unsafe-inline'; img-src 'self' data:"));
    auto image = view("main").request(ASSET + "/logo.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->content, PAGES[2].bytes) << "binary bytes, NULs included";
    EXPECT_THAT(image->headers, HasSubstr("Content-Type: image/png\r\n"));
    // A missing name, a subfolder path and an encoded parent step all get 404 with no body, since
    // lookup is by the entry's exact name.
    for (const std::string& missing : std::vector<std::string>{
             ASSET + "/nothing.html", ASSET + "/sub/index.html", ASSET + "/%2e%2e/index.html"}) {
        auto r = view("main").request(missing);
        ASSERT_TRUE(r) << missing;
        EXPECT_EQ(r->status, 404) << missing;
        EXPECT_FALSE(r->has_content) << missing;
    }
}

TEST_F(WebView2ShellTest, EndedRenderersAreReportedAndTheBrowserEndingStartsEveryPageAgain) {
    ASSERT_TRUE(shell->create_window(main_window()));
    ASSERT_TRUE(shell->create_window(bridge_window()));
    start_views();
    ASSERT_TRUE(view("bridge-claude").load("https://speech.example/robots.txt"));
    // Only the whole render process ending is reported. Frame renderer and GPU process exits in
    // main are not.
    view("bridge-claude").fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    view("main").fail(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED);
    view("main").fail(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    ASSERT_TRUE(pump_until([&] { return !ended.empty(); }));
    // The extra pump makes sure no late report for main follows.
    pump();
    EXPECT_THAT(ended, ElementsAre("bridge-claude"));

    ended.clear();
    FakeView& old_main = view("main");
    // Kept alive so the old view can still raise the failure after the shell has dropped it.
    old_main.AddRef();
    view("bridge-claude").fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    // Both views report the browser ending, but the runtime is started again only once, so starts
    // is 2.
    old_main.fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);  // every view hears it
    EXPECT_EQ(runtime.starts, 2);
    ASSERT_TRUE(pump_until([&] { return ended.size() == 2; }));
    pump();
    // The order of the two reports is not fixed, but every window is reported.
    EXPECT_THAT(ended, ::testing::UnorderedElementsAre("main", "bridge-claude"));
    // Asked before the new views exist, so it is held. The new bridge view then gets its script,
    // its first page and this reload.
    shell->reload("bridge-claude");  // what the core's recovery does: kept for the new view
    start_views();
    EXPECT_THAT(view("bridge-claude").calls,
                ElementsAre("add script", "navigate https://speech.example/robots.txt", "reload"));
    EXPECT_THAT(view("main").calls, ElementsAre("add script", "navigate " + ASSET + "/index.html"));
    old_main.Release();
}

TEST_F(WebView2ShellTest, SignInPopUpIsOursWithItsOpenerAndGoesNoFurther) {
    ASSERT_TRUE(shell->create_window(sign_in_window()));
    start_views();
    FakeView& page = view("login-claude");
    ASSERT_TRUE(page.load("https://speech.example/login"));
    wchar_t title[200];
    GetWindowTextW(shell->handle("login-claude"), title, 200);
    // The caption is the configured title, a dash, and the host of the loaded page.
    EXPECT_EQ(webview2_double::from_wide(title), "Đăng nhập Claude — speech.example");

    // HTTPS and the extra origins only, frames included.
    EXPECT_FALSE(page.start("http://speech.example/login"));
    EXPECT_TRUE(page.start("http://speech.localhost:8443/login"));
    EXPECT_FALSE(page.frame_start("http://tracker.example/"));
    EXPECT_TRUE(page.frame_start("https://accounts.example/frame"));
    EXPECT_TRUE(page.download()->cancel);

    // Pop-ups the user did not ask for, and to plain HTTP, are refused.
    for (auto refused : {page.open_window("https://accounts.example/o", false),
                         page.open_window("http://accounts.example/o", true)}) {
        EXPECT_TRUE(refused->handled);
        EXPECT_FALSE(refused->new_window);
    }

    // A user-initiated HTTPS pop-up becomes a child window named after its opener with a running
    // number. The request is deferred until that window's view exists.
    auto request = page.open_window("https://accounts.example/o?state=secret", true);
    const std::string popup = "login-claude/pop-up-1";
    EXPECT_TRUE(shell->has_window(popup));
    ASSERT_TRUE(request->deferral);
    EXPECT_EQ(request->deferral->completed, 0) << "the opener waits for the new view";
    runtime.environment().complete_controllers();
    FakeView& popup_view = view(popup);
    // The runtime loads the request into the view handed over, so the page keeps its opener;
    // nothing navigates it before.
    EXPECT_EQ(request->new_window.Get(), static_cast<ICoreWebView2*>(&popup_view));
    // The deferral completes exactly once, after the new view is handed to the request.
    EXPECT_EQ(request->deferral->completed, 1);
    EXPECT_THAT(popup_view.calls, IsEmpty());
    // Web messages are off for pop-ups too, and no script is added to them.
    EXPECT_EQ(popup_view.settings->web_messages, false);
    popup_view.commit("https://accounts.example/o?state=secret");
    popup_view.set_title("Sign in");
    // The caption follows the pop-up page's own title and host.
    GetWindowTextW(shell->handle(popup), title, 200);
    EXPECT_EQ(webview2_double::from_wide(title), "Sign in — accounts.example");

    // One level only, and the pop-up keeps to HTTPS too.
    auto nested = popup_view.open_window("https://accounts.example/nested", true);
    EXPECT_TRUE(nested->handled);
    EXPECT_FALSE(nested->new_window);
    EXPECT_FALSE(popup_view.start("http://accounts.example/"));

    // window.close() in the pop-up closes it; a second pop-up goes with its sign-in window.
    popup_view.close_from_page();
    // The page's close takes effect asynchronously, hence the pump.
    ASSERT_TRUE(pump_until([&] { return !shell->has_window(popup); }));
    page.open_window("https://accounts.example/again", true);
    runtime.environment().complete_controllers();
    // The numbering goes on to 2 and does not reuse the number of the closed pop-up.
    EXPECT_TRUE(shell->has_window("login-claude/pop-up-2"));
    // Closing the sign-in window from code also closes its pop-up, and on_close_requested is not
    // called.
    shell->close("login-claude");
    EXPECT_FALSE(shell->has_window("login-claude"));
    EXPECT_FALSE(shell->has_window("login-claude/pop-up-2"));
    EXPECT_THAT(close_asked, IsEmpty()) << "closing from the code asks nobody";
}

TEST_F(WebView2ShellTest, CookiesAndClearingGoToTheSharedProfileOnceAViewExists) {
    std::vector<std::string> outcomes;
    auto note = [&](std::expected<void, std::string> r) {
        outcomes.push_back(r ? "ok" : r.error());
    };
    // Set before any view exists. It is held, and its outcome arrives only once a view is created
    // and started.
    shell->set_cookie("sessionKey", "v1", "speech.example", "/", true, true, 1893456000, note);
    ASSERT_TRUE(shell->create_window(bridge_window()));
    EXPECT_THAT(outcomes, IsEmpty()) << "kept until a view exists";
    start_views();
    // A leading-dot domain and no expiry. The stored cookie then gets -1, a session cookie.
    shell->set_cookie("lastActiveOrg", "org", ".voice.example", "/api", false, false, std::nullopt,
                      note);
    // Every add after this point fails, and the error text names the failing call.
    runtime.environment().cookies->fail_adding = true;
    shell->set_cookie("refused", "x", "", "/", true, true, std::nullopt, note);
    // The held cookie, the second cookie and the refused one, reported in the order they were set.
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], "ok");
    EXPECT_EQ(outcomes[1], "ok");
    EXPECT_THAT(outcomes[2], HasSubstr("AddOrUpdateCookie failed"));
    const auto& stored = runtime.environment().cookies->stored;
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]->name, "sessionKey");
    EXPECT_EQ(stored[0]->value, "v1");
    EXPECT_EQ(stored[0]->domain, "speech.example");
    EXPECT_TRUE(stored[0]->secure);
    EXPECT_TRUE(stored[0]->http_only);
    EXPECT_EQ(stored[0]->expires, 1893456000.0);
    EXPECT_EQ(stored[1]->path, "/api");
    EXPECT_FALSE(stored[1]->secure);
    EXPECT_EQ(stored[1]->expires, -1.0) << "a session cookie";

    outcomes.clear();
    shell->clear_browsing_data(note);
    // Two clearings requested back to back each reach the profile; neither is merged into the
    // other.
    shell->clear_browsing_data(note);
    auto& clearings = runtime.environment().profile->clearings;
    ASSERT_EQ(clearings.size(), 2u);
    EXPECT_THAT(outcomes, IsEmpty()) << "answered when the runtime is done";
    // Each outcome is reported only when its completion runs, and E_FAIL becomes an error message.
    clearings[0]->Invoke(S_OK);
    clearings[1]->Invoke(E_FAIL);
    EXPECT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0], "ok");
    EXPECT_THAT(outcomes[1], HasSubstr("clearing browsing data failed"));
}

TEST_F(WebView2ShellTest, AFailedEnvironmentFailsTheProfilesWorkAndLeavesWindowsBlank) {
    ASSERT_TRUE(shell->create_window(main_window()));
    std::string outcome;
    shell->clear_browsing_data(
        [&](std::expected<void, std::string> r) { outcome = r ? "ok" : r.error(); });
    // The environment fails. Pending profile work is answered with an error, and the window stays
    // without a view.
    runtime.finish(false);
    EXPECT_THAT(outcome, HasSubstr("no web views"));
    EXPECT_TRUE(shell->has_window("main"));
    // Windows can still be created after the failure; they just get no view.
    EXPECT_TRUE(shell->create_window(bridge_window())) << "the window itself still exists";
}

TEST(WebView2ShellStart, ARefusedEnvironmentIsAnError) {
    FakeRuntime runtime;
    // Refusal at start: create fails instead of returning a shell, and its error names WebView2.
    runtime.refuse = WebView2Failure{WebView2Problem::RuntimeMissing, 0};
    WebView2Shell::Config config;
    config.start_environment = runtime.starter();
    auto made = WebView2Shell::create(std::move(config));
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error(), HasSubstr("WebView2"));
}

}  // namespace
}  // namespace kivo::platform
