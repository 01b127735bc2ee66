// The speech service's account check: what each answer means, what it stores and logs.
#include "dictation/account_check.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/bridges.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using test::FakeRelay;
using test::RelayedFetch;

// Each row gives the HTTP status, whether the fake answer is flagged challenged, and the expected
// result. Only an unchallenged 401 or 403 means signed out; 200 means signed in even when
// challenged; a challenged 401 or 403, and 429, 500, 302 and 0, all give Unknown.
TEST(AccountCheck, StatusTable) {
    struct Case {
        std::uint16_t status;
        bool challenged;
        SignInStatus result;
    };
    const std::vector<Case> cases = {
        {200, false, SignInStatus::In},      {200, true, SignInStatus::In},
        {401, false, SignInStatus::Out},     {403, false, SignInStatus::Out},
        {401, true, SignInStatus::Unknown},  {403, true, SignInStatus::Unknown},
        {429, false, SignInStatus::Unknown}, {500, false, SignInStatus::Unknown},
        {0, false, SignInStatus::Unknown},   {302, false, SignInStatus::Unknown},
    };
    auto shell = std::make_shared<test::FakeShell>();
    test::ManualClock clock;
    Runtime runtime{1};
    Endpoints endpoints;
    endpoints.speech_origin = "https://speech.localhost:9001";
    AppState state{shell, endpoints, Prefs{},
                   clock, runtime,   std::make_shared<bridge::Bridges>(shell, endpoints, clock)};
    FakeRelay relay{*shell, *state.bridges};
    // Marks the pages ready before any check is made.
    relay.ready_both();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << " challenged=" << c.challenged);
        relay.clear();
        relay.on_fetch([&](const RelayedFetch&) {
            return FakeRelay::answer(c.status, "{}", "application/json", c.challenged);
        });
        // The stored status is first set to something other than the expected result, so the
        // equality check afterwards proves the check wrote it.
        state.set_claude_status(c.result == SignInStatus::Out ? SignInStatus::In
                                                              : SignInStatus::Out);
        EXPECT_EQ(check_speech_account(state), c.result);
        EXPECT_EQ(state.claude_status(), c.result);
        auto sent = relay.fetches();
        // Exactly one request per check: a plain GET to the speech origin's /api/account, with the
        // port kept.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].kind, bridge::BridgeKind::Claude);
        EXPECT_EQ(sent[0].url, "https://speech.localhost:9001/api/account");
        EXPECT_EQ(sent[0].options, nlohmann::json::object());  // a plain GET
    }

    test::ScopedEnv debug("KIVO_DEBUG", "1");
    // Points the data folder at a path that does not exist, so the logged line is checked on
    // stderr alone.
    test::ScopedEnv folder("XDG_CONFIG_HOME", "/nonexistent-kivo-account-test");
    relay.on_fetch(
        [](const RelayedFetch&) { return FakeRelay::answer(403, "<html>", "text/html", true); });
    testing::internal::CaptureStderr();
    check_speech_account(state);
    // The line carries the status and the challenged flag, not the body.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: claude account check: 403 challenged=true\n");
}

// No page is ready, so the check blocks on the manual clock. The test waits for that one timed
// waiter, then moves the clock 20 s; the check then returns Unknown and stores it, replacing In.
TEST(AccountCheck, AnUnreadyPageGivesUnknownAfterTwentySeconds) {
    auto shell = std::make_shared<test::FakeShell>();
    test::ManualClock clock;
    Runtime runtime{1};
    AppState state{shell,   Endpoints{},
                   Prefs{}, clock,
                   runtime, std::make_shared<bridge::Bridges>(shell, Endpoints{}, clock)};
    state.set_claude_status(SignInStatus::In);
    // Runs on another thread because the check blocks until the clock is advanced.
    auto checking = std::async(std::launch::async, [&] { return check_speech_account(state); });
    clock.wait_for_timed_waiters(1);
    clock.advance(std::chrono::seconds(20));
    EXPECT_EQ(checking.get(), SignInStatus::Unknown);
    EXPECT_EQ(state.claude_status(), SignInStatus::Unknown);
}

}  // namespace
}  // namespace kivo
