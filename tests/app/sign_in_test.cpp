// Sign-in windows, their watchers and sign-out, on a fake shell, a fake relay page and a manual
// clock.
#include "app/sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "bridge/bridges.hpp"
#include "grok/tokens.hpp"
#include "support/drive_clock.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using Calls = std::vector<std::string>;
using test::FakeRelay;
using test::RelayedFetch;

// voice_api_host is left at its default here.
Endpoints test_endpoints() {
    Endpoints e;
    e.speech_origin = "https://speech.localhost:9001";
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_accounts_origin = "https://accounts.voice.localhost:9002";
    e.voice_domain = "voice.localhost";
    return e;
}

// Both services answer 401 by default, so a watcher sees "signed out" until a test switches the
// answer to 200.
class SignInTest : public ::testing::Test, protected test::ServiceState {
  protected:
    SignInTest() : ServiceState(test_endpoints()) {
        relay.ready_both();
        answer_checks(401);
        shell->clear_calls();
    }
    // Both services answer their checks with `status` (200: signed in), counting the checks.
    void answer_checks(std::uint16_t status) {
        // The new handler answers every later fetch. checks is atomic because the test reads it
        // while watchers may still be fetching.
        relay.on_fetch([this, status](const RelayedFetch&) {
            ++checks;
            return FakeRelay::answer(status, R"({"access_token":"t"})");
        });
    }
    // The state events sent to the settings page so far.
    std::vector<json> states() const {
        std::vector<json> out;
        for (const auto& c : shell->calls("emit"))
            if (c.label == "main" && c.args["name"] == "state") out.push_back(c.args["payload"]);
        return out;
    }

    FakeRelay relay{*shell, *state.bridges};
    std::atomic<int> checks = 0;
};

// Each service has its own window label and URL built from the endpoints; the voice service's
// title ends with voice_domain in parentheses. Both windows are 480 by 760, visible, focused,
// decorated and shown in the taskbar, with no init scripts.
TEST_F(SignInTest, WindowTable) {
    struct Case {
        const char* service;
        const char* label;
        const char* url;
        const char* title;
    };
    const Case cases[] = {
        {"claude", "login-claude", "https://speech.localhost:9001/login", "Đăng nhập Claude"},
        {"grok", "login-grok",
         "https://accounts.voice.localhost:9002/sign-in?redirect=cloud-console",
         "Đăng nhập Grok (voice.localhost)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        TaskHandle watcher;
        ASSERT_TRUE(open_sign_in(state, c.service, &watcher));
        const WindowOptions w = shell->window(c.label).value();
        EXPECT_EQ(w.url, c.url);
        EXPECT_EQ(w.title, c.title);
        EXPECT_EQ(std::pair(w.width, w.height), std::pair(480, 760));
        EXPECT_TRUE(w.visible && w.focus && w.decorations && !w.skip_taskbar);
        EXPECT_EQ(w.kind, WindowOptions::Kind::SignIn);  // no page API
        EXPECT_TRUE(w.init_scripts.empty());
        // Closing the window ends its watcher; the clock is driven one period at a time until it
        // has, so the next case starts with no watcher running.
        shell->close(c.label);
        test::drive_clock(clock, WATCH_PERIOD, [&] { return watcher.finished(); });
    }
    // The real services' rows.
    Endpoints real;
    EXPECT_EQ(sign_in_window(real, "claude")->url, "https://claude.ai/login");
    EXPECT_EQ(sign_in_window(real, "grok")->url,
              "https://accounts.x.ai/sign-in?redirect=cloud-console");
    EXPECT_EQ(sign_in_window(real, "grok")->title, "Đăng nhập Grok (x.ai)");
}

// Service names must match exactly, case included. When creating the window fails, the shell's
// error text comes back and the handle is left finished.
TEST_F(SignInTest, UnknownServiceOrAFailedWindowOpensNothing) {
    EXPECT_EQ(open_sign_in(state, "Claude").error(), "unknown service");
    EXPECT_EQ(open_sign_in(state, "").error(), "unknown service");
    shell->fail_window("login-grok", "no display");
    TaskHandle watcher;
    EXPECT_EQ(open_sign_in(state, "grok", &watcher).error(), "no display");
    EXPECT_TRUE(watcher.finished());  // none was started
    EXPECT_EQ(shell->take_lines(), Calls{"create_window login-grok"});
}

// A second press while the window is open only focuses it, and its handle comes back already
// finished.
TEST_F(SignInTest, ASecondPressFocusesTheWindowAndStartsNoSecondWatcher) {
    TaskHandle first;
    ASSERT_TRUE(open_sign_in(state, "claude", &first));
    TaskHandle second;
    ASSERT_TRUE(open_sign_in(state, "claude", &second));
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(shell->take_lines(), (Calls{"create_window login-claude", "focus login-claude"}));
    // One watcher: one check per period.
    clock.wait_for_timed_waiters(1);
    clock.advance(WATCH_PERIOD);
    clock.wait_for_timed_waiters(1);
    EXPECT_EQ(checks.load(), 1);
    shell->close("login-claude");
    test::drive_clock(clock, WATCH_PERIOD, [&] { return first.finished(); });
}

TEST_F(SignInTest, AWatcherStopsAfter900Seconds) {
    TaskHandle watcher;
    ASSERT_TRUE(open_sign_in(state, "grok", &watcher));
    const TimePoint start = clock.now();
    // Checks come every WATCH_PERIOD (2 s, as the count below shows) until 900 s have passed. The
    // watcher then sends one state with the service out and leaves the window open.
    test::drive_clock(clock, WATCH_PERIOD, [&] { return watcher.finished(); });
    EXPECT_EQ(clock.now() - start, 900s);
    EXPECT_EQ(checks.load(), 450);                 // at 2 s, 4 s, ... 900 s
    EXPECT_TRUE(shell->has_window("login-grok"));  // left open
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0]["grok"], "out");
    // A later press focuses it and watches nothing.
    TaskHandle again;
    // The window is still open, so a new press only focuses it and starts no watcher.
    ASSERT_TRUE(open_sign_in(state, "grok", &again));
    EXPECT_TRUE(again.finished());
}

// A closed window is seen at the watcher's next wake, before any check: no check is made and one
// state is sent.
TEST_F(SignInTest, ClosingTheWindowPushesTheStateWithinOnePeriod) {
    TaskHandle watcher;
    ASSERT_TRUE(open_sign_in(state, "claude", &watcher));
    clock.wait_for_timed_waiters(1);
    shell->close("login-claude");
    clock.advance(WATCH_PERIOD);
    watcher.join();
    EXPECT_EQ(checks.load(), 0);
    EXPECT_EQ(states().size(), 1u);
}

// The first check, after one period, gets 401 and the second gets 200. The watcher then closes the
// window, reloads only the voice bridge page and sends a state where the unchecked speech service
// stays "unknown".
TEST_F(SignInTest, ASignInClosesTheWindowAndReloadsThatBridgePage) {
    TaskHandle watcher;
    ASSERT_TRUE(open_sign_in(state, "grok", &watcher));
    clock.wait_for_timed_waiters(1);
    clock.advance(WATCH_PERIOD);  // first check: still signed out
    clock.wait_for_timed_waiters(1);
    answer_checks(200);
    shell->clear_calls();
    clock.advance(WATCH_PERIOD);
    watcher.join();
    ASSERT_EQ(states().size(), 1u);
    const json pushed = states()[0];
    EXPECT_EQ(pushed["grok"], "in");
    EXPECT_EQ(pushed["claude"], "unknown");
    auto lines = shell->take_lines();
    std::erase_if(lines, [](const std::string& l) { return l.starts_with("eval"); });
    EXPECT_EQ(lines, (Calls{"close login-grok",
                            "navigate bridge-xai https://console.voice.localhost:9002/robots.txt",
                            "emit main state " + pushed.dump()}));
}

// When clearing the profile fails, the recent dictations are still dropped and sent, and both
// statuses stay "in". The tray item is disabled before the clear is tried.
TEST_F(SignInTest, SignOutClearsTheProfileThenSetsBothOutReloadsAndPushes) {
    state.set_claude_status(SignInStatus::In);
    state.set_grok_status(SignInStatus::In);
    state.recent.add_dictation({"xin chào", true, 1});
    shell->set_profile_outcome(std::unexpected(std::string("disk full")));
    EXPECT_EQ(sign_out(state).error(), "disk full");
    // What was said is forgotten at once, even when the profile could not be cleared, and the
    // page shows it gone (still signed in).
    EXPECT_TRUE(state.recent.empty());
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0]["recent"]["dictations"], nlohmann::json::array());
    EXPECT_EQ(states()[0]["claude"], "in");
    auto failed_lines = shell->take_lines();
    ASSERT_EQ(failed_lines.size(), 3u);
    EXPECT_EQ(failed_lines[0], "set_tray_item_enabled false");
    EXPECT_EQ(failed_lines[1], "clear_browsing_data");
    EXPECT_EQ(state.claude_status(), SignInStatus::In);
    EXPECT_EQ(state.grok_status(), SignInStatus::In);

    // With the clear succeeding, both statuses go "out" and both bridge pages reload, speech
    // first, before the state is sent last.
    shell->set_profile_outcome({});
    ASSERT_TRUE(sign_out(state));
    ASSERT_EQ(states().size(), 1u);
    EXPECT_EQ(states()[0]["claude"], "out");
    EXPECT_EQ(states()[0]["grok"], "out");
    EXPECT_EQ(states()[0]["recent"]["dictations"], nlohmann::json::array());
    auto lines = shell->take_lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "set_tray_item_enabled false");
    EXPECT_EQ(lines[1], "clear_browsing_data");
    EXPECT_EQ(lines[2], "navigate bridge-claude https://speech.localhost:9001/robots.txt");
    EXPECT_EQ(lines[3], "navigate bridge-xai https://console.voice.localhost:9002/robots.txt");
    EXPECT_TRUE(lines[4].starts_with("emit main state"));
    // Both pages load again: neither is ready until its new document says so.
    EXPECT_FALSE(state.bridges->is_ready(bridge::BridgeKind::Claude));
    EXPECT_FALSE(state.bridges->is_ready(bridge::BridgeKind::Xai));
}

// The token cached before sign-out is not used again: the next fetch makes exactly one new check,
// and its 401 becomes SignedOut.
TEST_F(SignInTest, SignOutDropsTheVoiceServicesCachedToken) {
    answer_checks(200);
    // This first fetch makes one check and caches "t".
    ASSERT_EQ(grok::fetch_access_token(state, false), "t");
    const int before = checks;
    ASSERT_TRUE(sign_out(state));
    // The pages load again; the service now answers for nobody.
    relay.ready_both();
    answer_checks(401);
    EXPECT_EQ(grok::fetch_access_token(state, false), std::unexpected(grok::TokenError::SignedOut));
    EXPECT_EQ(checks.load(), before + 1);
}

}  // namespace
}  // namespace kivo
