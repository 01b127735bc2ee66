// Page commands: who may call what, argument decoding, and the commands that work on the state.
#include "core/commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/data_file.hpp"
#include "platform/product.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using json = nlohmann::json;

// One row of the permission table: a window label, the page URL it reports, and the expected
// answer for the page commands and for the bridge event.
struct PermissionCase {
    const char* label;
    const char* url;
    bool allowed_page_commands;  // the six commands of the settings and HUD pages
    bool allowed_bridge_event;
};

TEST(Permissions, Table) {
    Endpoints e;  // real service origins
    const std::vector<PermissionCase> cases = {
        {"main", "kivo://app/index.html", true, false},
        {"hud", "kivo://app/hud.html", true, false},
        {"hud", "kivo://app/index.html?x#y", true, false},
        {"main", "https://claude.ai/robots.txt", false, false},
        {"main", "kivo://evil/index.html", false, false},
        {"main", "kivo://app.evil/index.html", false, false},
        {"bridge-claude", "https://claude.ai/robots.txt", false, true},
        {"bridge-xai", "https://console.x.ai/robots.txt", false, true},
        {"bridge-xai", "https://console.x.ai/some/other/path?q=1", false, true},
        {"bridge-xai", "https://CONSOLE.X.AI/", false, true},
        {"bridge-xai", "https://x.ai/", false, false},
        {"bridge-xai", "https://console.x.ai.evil.com/", false, false},
        {"bridge-xai", "https://console.x.ai@evil.com/", false, false},
        {"bridge-xai", "https://console.x.ai:444/", false, false},
        {"bridge-xai", "http://console.x.ai/robots.txt", false, false},
        {"bridge-claude", "kivo://app/index.html", false, false},
        // Each bridge window speaks for its own service only.
        {"bridge-claude", "https://console.x.ai/robots.txt", false, false},
        {"bridge-xai", "https://claude.ai/robots.txt", false, false},
        {"login-claude", "https://claude.ai/login", false, false},
        {"login-grok", "kivo://app/index.html", false, false},
        {"unknown", "kivo://app/index.html", false, false},
        {"", "", false, false},
    };
    // These six share one expected answer per row; FitHud and ClearRecent are narrower and are
    // checked separately below.
    const Command page_commands[] = {Command::GetState, Command::SetPrefs,  Command::Login,
                                     Command::Logout,   Command::SpeakTest, Command::CopyText};
    // Every row is checked against every command kind, and the failure message gives the label,
    // the URL and the command's number.
    for (const auto& c : cases) {
        for (Command cmd : page_commands)
            EXPECT_EQ(command_allowed(e, c.label, c.url, cmd), c.allowed_page_commands)
                << c.label << " " << c.url << " command " << static_cast<int>(cmd);
        EXPECT_EQ(command_allowed(e, c.label, c.url, Command::BridgeEvent), c.allowed_bridge_event)
            << c.label << " " << c.url << " bridge_event";
        // Only the HUD's own page sizes the HUD.
        EXPECT_EQ(command_allowed(e, c.label, c.url, Command::FitHud),
                  std::string_view(c.label) == "hud" && c.allowed_page_commands)
            << c.label << " " << c.url << " fit_hud";
        // Only the settings page forgets the recent items.
        EXPECT_EQ(command_allowed(e, c.label, c.url, Command::ClearRecent),
                  std::string_view(c.label) == "main" && c.allowed_page_commands)
            << c.label << " " << c.url << " clear_recent";
    }
}

// The bridge origin is compared with its port, so the same host without the configured port is
// refused. Once the endpoint is replaced, the default speech origin no longer counts.
TEST(Permissions, BridgeOriginsComeFromTheConfiguredEndpoints) {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:8443";
    EXPECT_TRUE(command_allowed(e, "bridge-claude", "https://speech.localhost:8443/robots.txt",
                                Command::BridgeEvent));
    EXPECT_FALSE(command_allowed(e, "bridge-claude", "https://speech.localhost/robots.txt",
                                 Command::BridgeEvent));
    EXPECT_FALSE(command_allowed(e, "bridge-claude", "https://claude.ai/", Command::BridgeEvent));
}

// Points XDG_CONFIG_HOME at a fresh temporary directory so that the prefs file written by
// set_prefs lands there, and builds an AppState over a manual clock and a runtime.
class Router : public ::testing::Test {
  protected:
    // env_ reads dir_'s path in the initialiser list; this works only because dir_ is declared
    // before env_ and is therefore built first.
    Router() : env_("XDG_CONFIG_HOME", dir_.path().c_str()) {}

    // Routes one call and requires the reply callback to run before route_command returns.
    // Otherwise the test fails and the result is the error "no reply".
    CommandResult call(const std::string& label, const std::string& command, json args,
                       const std::string& url = "") {
        // With no URL given, bridge labels report the default speech bridge page and every other
        // label reports the settings page.
        std::string page = url;
        if (page.empty())
            page = label.starts_with("bridge") ? "https://claude.ai/robots.txt"
                                               : "kivo://app/index.html";
        std::optional<CommandResult> out;
        route_command(state_, CommandCall{label, page, command, std::move(args)},
                      [&](CommandResult r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value()) << command << " did not reply at once";
        return out.value_or(std::unexpected("no reply"));
    }
    // Reads the whole prefs file from the path data_file gives, in binary mode, so that line ends
    // are compared as written.
    std::string prefs_file_text() {
        std::ifstream in(*data_file("prefs.json"), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    test::TempDir dir_;
    test::ScopedEnv env_;
    test::ManualClock clock_;
    Runtime runtime_{1};
    // The AppState takes references to the fixture's clock and runtime, so both are declared
    // before it.
    AppState state_{nullptr, Endpoints{}, Prefs{}, clock_, runtime_};
};

// set_prefs replaces the whole record: members missing from the sent object take the Prefs
// defaults, not the previous values. The file is then written as two-space indented JSON that
// includes remember_recent and has no trailing newline.
TEST_F(Router, SetPrefsStoresTheDecodedRecordWithDefaultsForMissingMembers) {
    state_.replace_prefs(Prefs{"fr", "leo", "ja", InsertMode::Paste});
    auto r = call("main", "set_prefs", {{"prefs", {{"voice", "ara"}}}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_EQ(state_.prefs(), (Prefs{"en", "ara", "auto", InsertMode::Type}));
    EXPECT_EQ(prefs_file_text(),
              "{\n  \"stt_language\": \"en\",\n  \"voice\": \"ara\",\n"
              "  \"translate_target\": \"auto\",\n  \"insert_mode\": \"type\",\n"
              "  \"remember_recent\": true\n}");
}

// A valid voice is stored first so that the file exists. Then each of these fails and leaves both
// the file and the record unchanged: an enum in the wrong case, a non-string voice, prefs that are
// not an object, empty args, and args without prefs.
TEST_F(Router, SetPrefsWithBadPreferencesChangesNothing) {
    ASSERT_TRUE(call("main", "set_prefs", {{"prefs", {{"voice", "rex"}}}}).has_value());
    const std::string before = prefs_file_text();
    const Prefs record = state_.prefs();
    for (const json& args :
         {json{{"prefs", {{"insert_mode", "Paste"}}}}, json{{"prefs", {{"voice", 3}}}},
          json{{"prefs", "voice"}}, json::object(), json{{"other", 1}}}) {
        EXPECT_FALSE(call("main", "set_prefs", args).has_value()) << args.dump();
    }
    EXPECT_EQ(prefs_file_text(), before);
    EXPECT_EQ(state_.prefs(), record);
}

// get_state returns the sign-in statuses as text, the prefs as stored (even a target not in the
// table), the version, the build's OS name, and the voice, language and speech-language tables;
// only sizes and a few entries are checked.
TEST_F(Router, GetStateReportsPrefsStatusesAndTables) {
    state_.replace_prefs(Prefs{"en", "eve", "xx", InsertMode::Paste});
    auto r = call("hud", "get_state", json::object());
    ASSERT_TRUE(r.has_value());
    const json& s = *r;
    EXPECT_EQ(s["claude"], "unknown");
    EXPECT_EQ(s["grok"], "unknown");
    EXPECT_EQ(s["prefs"]["translate_target"], "xx");  // kept though not in the table
    EXPECT_EQ(s["prefs"]["insert_mode"], "paste");
    EXPECT_EQ(s["version"], "0.1.2");
    EXPECT_EQ(s["os"], std::string(OS_NAME));  // the system this build is for
    ASSERT_EQ(s["voices"].size(), 4u);
    EXPECT_EQ(s["voices"][2], (json{{"id", "leo"}, {"name", "Leo"}}));
    ASSERT_EQ(s["langs"].size(), 12u);
    EXPECT_EQ(s["langs"][2], (json{{"code", "zh-Hans"}, {"name", "中文（简体）"}}));
    EXPECT_EQ(s["langs"][3]["name"], "中文（繁體）");
    ASSERT_EQ(s["sttLangs"].size(), 21u);
    EXPECT_EQ(s["sttLangs"][0], "en");
    EXPECT_EQ(s["sttLangs"][20], "uk");
    // With no desktop access set, keys and typing report ok and the group is input.
    EXPECT_EQ(s["wayland_access"], (json{{"keys", "ok"}, {"group", "input"}, {"typing", "ok"}}));

    // After the setters change the statuses and access, a later get_state shows them in snake_case
    // spellings.
    state_.set_claude_status(SignInStatus::In);
    state_.set_grok_status(SignInStatus::Out);
    state_.set_desktop_access({KeysAccess::NewLogin, "plugdev", TypingAccess::X11Only});
    auto again = call("main", "get_state", json::object());
    EXPECT_EQ((*again)["claude"], "in");
    EXPECT_EQ((*again)["grok"], "out");
    EXPECT_EQ((*again)["wayland_access"],
              (json{{"keys", "new_login"}, {"group", "plugdev"}, {"typing", "x11_only"}}));
}

// The refused calls cover a command the label may not use, a page label sending the bridge event,
// a login window, an unknown name, and missing or mistyped arguments; none may reach a hook.
TEST_F(Router, RefusedOrMalformedCallsRunNothing) {
    int bridge_events = 0, copies = 0;
    state_.hooks.bridge_event = [&](const std::string&, const json&) { ++bridge_events; };
    state_.hooks.copy_text = [&](const std::string&, auto reply) {
        ++copies;
        reply({});
    };
    EXPECT_FALSE(call("bridge-claude", "get_state", json::object()).has_value());
    EXPECT_FALSE(call("main", "bridge_event", {{"ev", 1}}).has_value());
    EXPECT_FALSE(
        call("login-claude", "copy_text", {{"text", "x"}}, "https://claude.ai/login").has_value());
    EXPECT_FALSE(call("main", "no_such_command", json::object()).has_value());
    EXPECT_FALSE(call("main", "copy_text", json::object()).has_value());
    EXPECT_FALSE(call("main", "copy_text", {{"text", 5}}).has_value());
    EXPECT_FALSE(call("bridge-claude", "bridge_event", json::object()).has_value());
    EXPECT_EQ(bridge_events, 0);
    EXPECT_EQ(copies, 0);

    // Well-formed, allowed calls then reach each hook exactly once, which shows that the counters
    // would have caught a leak.
    EXPECT_TRUE(call("main", "copy_text", {{"text", "xin chào"}}).has_value());
    EXPECT_TRUE(call("bridge-claude", "bridge_event", {{"ev", {{"t", "ready"}}}}).has_value());
    EXPECT_EQ(copies, 1);
    EXPECT_EQ(bridge_events, 1);
}

// fit_hud is accepted only from the hud label and only with a numeric height, which reaches the
// hook unchanged; the string "120" is refused.
TEST_F(Router, FitHudTakesANumberFromTheHudPageOnly) {
    std::vector<double> heights;
    state_.hooks.fit_hud = [&](double h) { heights.push_back(h); };
    EXPECT_FALSE(call("main", "fit_hud", {{"height", 120}}).has_value());
    EXPECT_FALSE(call("hud", "fit_hud", json::object()).has_value());
    EXPECT_FALSE(call("hud", "fit_hud", {{"height", "120"}}).has_value());
    EXPECT_TRUE(call("hud", "fit_hud", {{"height", 118.5}}).has_value());
    EXPECT_EQ(heights, std::vector<double>{118.5});
}

// The state's recent member equals the recent store's own JSON form, and remember_recent defaults
// to true.
TEST_F(Router, RecentItemsAreInTheStateAndForgottenOnRequestOrWhenSwitchedOff) {
    state_.recent.add_dictation({"xin chào các bạn", false, 1000});
    state_.recent.add_translation({"Hello", "Xin chào", 2000});
    auto s = call("main", "get_state", json::object());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ((*s)["recent"], state_.recent.to_json());
    EXPECT_EQ((*s)["prefs"]["remember_recent"], true);

    // The HUD may not clear the recent items, but the settings page may.
    EXPECT_FALSE(call("hud", "clear_recent", json::object()).has_value());
    EXPECT_FALSE(state_.recent.empty());
    EXPECT_TRUE(call("main", "clear_recent", json::object()).has_value());
    EXPECT_TRUE(state_.recent.empty());

    // Switching the preference off forgets them too.
    state_.recent.add_dictation({"lần nữa", true, 3000});
    // A full prefs object: sending it with remember_recent true keeps the items, and switching it
    // to false empties the store.
    json prefs = {{"stt_language", "en"},
                  {"voice", "eve"},
                  {"translate_target", "auto"},
                  {"insert_mode", "type"},
                  {"remember_recent", true}};
    ASSERT_TRUE(call("main", "set_prefs", {{"prefs", prefs}}).has_value());
    EXPECT_FALSE(state_.recent.empty());
    prefs["remember_recent"] = false;
    ASSERT_TRUE(call("main", "set_prefs", {{"prefs", prefs}}).has_value());
    EXPECT_TRUE(state_.recent.empty());
    EXPECT_FALSE(state_.prefs().remember_recent);
    // While it is off the jobs' results are not kept.
    remember_dictation(state_, "không giữ", false);
    remember_translation(state_, "Hello", "Xin chào");
    EXPECT_TRUE(state_.recent.empty());
    // Turning the preference back on lets remember_dictation store again, stamped with the clock's
    // wall time in milliseconds.
    prefs["remember_recent"] = true;
    ASSERT_TRUE(call("main", "set_prefs", {{"prefs", prefs}}).has_value());
    remember_dictation(state_, "giữ", false);
    EXPECT_EQ(state_.recent.last_dictation(), (RecentDictation{"giữ", false, clock_.wall_ms()}));
}

// The service name is matched exactly, so a capitalised or empty name gives "unknown service" and
// never reaches the hook; only the accepted name does.
TEST_F(Router, LoginChecksTheServiceName) {
    std::vector<std::string> opened;
    state_.hooks.login = [&](const std::string& s) -> std::expected<void, std::string> {
        opened.push_back(s);
        return {};
    };
    EXPECT_EQ(call("main", "login", {{"service", "Claude"}}).error(), "unknown service");
    EXPECT_EQ(call("main", "login", {{"service", ""}}).error(), "unknown service");
    EXPECT_TRUE(call("main", "login", {{"service", "grok"}}).has_value());
    EXPECT_EQ(opened, std::vector<std::string>{"grok"});
}

// With no hook installed, an allowed, well-formed call is answered with the error "not available".
TEST_F(Router, CommandsNotYetWiredFailPlainly) {
    EXPECT_EQ(call("main", "login", {{"service", "claude"}}).error(), "not available");
    EXPECT_EQ(call("main", "copy_text", {{"text", "a"}}).error(), "not available");
    EXPECT_EQ(call("main", "logout", json::object()).error(), "not available");
    EXPECT_EQ(
        call("bridge-xai", "bridge_event", {{"ev", nullptr}}, "https://console.x.ai/robots.txt")
            .error(),
        "not available");
}

TEST_F(Router, SpeakTestNeverFails) {
    // Its outcome goes to the HUD, never to the page: even without a reader the call succeeds.
    EXPECT_EQ(call("main", "speak_test", json::object()).value(), json(nullptr));
    // With a hook installed, the call still replies null and the hook runs once. The bridge window
    // is refused and does not start it.
    int started = 0;
    state_.hooks.speak_test = [&] { ++started; };
    EXPECT_EQ(call("main", "speak_test", json::object()).value(), json(nullptr));
    EXPECT_FALSE(call("bridge-xai", "speak_test", json::object(), "https://console.x.ai/robots.txt")
                     .has_value());
    EXPECT_EQ(started, 1);
}

// The logout hook gets the reply callback and answers through it. The reply here travels through a
// OneShotSender and is read with recv, so it may arrive after route_command returns, and the
// hook's error text comes through unchanged.
TEST_F(Router, LogoutRepliesFromTheRuntime) {
    state_.hooks.logout = [](auto reply) { reply(std::unexpected("clear failed")); };
    auto [tx, rx] = make_oneshot<CommandResult>();
    // The sender is moved into a shared_ptr so that the reply callback can capture it by copy.
    auto shared_tx = std::make_shared<OneShotSender<CommandResult>>(std::move(tx));
    route_command(state_, CommandCall{"main", "kivo://app/index.html", "logout", json::object()},
                  [shared_tx](CommandResult r) { shared_tx->send(std::move(r)); });
    auto r = rx.recv();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->error(), "clear failed");
}

}  // namespace
}  // namespace kivo
