// The HUD controller: window calls per mode, placement, the automatic hide of errors under the
// manual clock, and the level event.
#include "hud/hud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/fake_shell.hpp"
#include "support/manual_clock.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::FakeShell;
using test::ManualClock;
using test::ShellCall;
using json = nlohmann::json;

ShellCall hud_event(const char* mode, const char* text = "", const char* note = "") {
    return {"emit",
            "hud",
            {{"name", "hud"}, {"payload", {{"mode", mode}, {"text", text}, {"note", note}}}}};
}
ShellCall size(int w, int h) {
    return {"set_size", "hud", {{"width", w}, {"height", h}}};
}
ShellCall position(int x, int y) {
    return {"set_position", "hud", {{"x", x}, {"y", y}}};
}
ShellCall show() {
    return {"show", "hud", json::object()};
}
ShellCall hide() {
    return {"hide", "hud", json::object()};
}

struct HudFixture : testing::Test {
    HudFixture() {
        shell->add_window("hud");
        shell->set_display(DisplayInfo{0, 0, 1920, 1080, 1.0});
    }
    ~HudFixture() override {
        // Let every pending automatic hide run out before the state goes away.
        clock.advance(1h);
        for (auto& h : pending) h.join();
    }
    void track(TaskHandle h) { pending.push_back(std::move(h)); }

    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
    ManualClock clock;
    Runtime runtime{1};
    AppState state{shell, Endpoints{}, Prefs{}, clock, runtime};
    std::vector<TaskHandle> pending;
};

struct PlacementCase {
    const char* name;
    DisplayInfo display;
    HudSize logical;
    HudPlacement expected;
};

TEST(HudPlacement, CentredWithItsBottomAboveTheDisplayBottom) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const PlacementCase cases[] = {
        {"small at scale 1", {0, 0, 1920, 1080, 1.0}, {440, 96}, {440, 96, 740, 874}},
        {"card at scale 1", {0, 0, 1920, 1080, 1.0}, {560, 300}, {560, 300, 680, 670}},
        // 840 × 450 physical, bottom edge 165 above the display's bottom (1620 − 450 − 165).
        {"card at scale 1.5", {0, 0, 2880, 1620, 1.5}, {560, 300}, {840, 450, 1020, 1005}},
        {"display not at the origin", {1920, 200, 1280, 800, 1.0}, {440, 96}, {440, 96, 2340, 794}},
        {"fractional sizes are cut towards zero",
         {0, 0, 1001, 1000, 1.25},
         {440, 96},
         {550, 120, 225, 743}},
        {"display narrower than the panel", {0, 0, 101, 600, 1.0}, {440, 96}, {440, 96, -169, 394}},
        {"scale not a number", {10, 20, 800, 600, nan}, {440, 96}, {0, 0, 410, 620}},
        {"absurd scale saturates",
         {0, 0, 800, 600, 1e300},
         {440, 96},
         {INT32_MAX, INT32_MAX, -1073741423, INT32_MIN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hud_placement(c.display, c.logical), c.expected);
    }
}

TEST(HudSizes, CardIsLargeEveryOtherModeSmall) {
    EXPECT_EQ(hud_logical_size("card"), (HudSize{560, 300}));
    for (const char* mode : {"listening", "speaking", "error", "something-else"})
        EXPECT_EQ(hud_logical_size(mode), (HudSize{440, 96})) << mode;
}

TEST(HudSizes, AnErrorGrowsToWhatItsPageNeedsWithinTheDisplay) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const DisplayInfo full_hd{0, 0, 1920, 1080, 1.0};
    const struct {
        const char* mode;
        double wanted;
        DisplayInfo display;
        HudSize size;
    } cases[] = {
        {"error", 118.2, full_hd, {440, 119}},
        {"error", 60, full_hd, {440, 96}},
        {"error", nan, full_hd, {440, 96}},
        // At most the display's height above the bottom gap, in logical pixels.
        {"error", 5000, full_hd, {440, 970}},
        {"error", 5000, {0, 0, 2880, 1620, 1.5}, {440, 970}},
        // A display too small to grow into keeps the usual size.
        {"error", 300, {0, 0, 640, 150, 1.0}, {440, 96}},
        {"listening", 300, full_hd, {440, 96}},
        {"card", 900, full_hd, {560, 300}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud_fitted_size(c.mode, c.wanted, c.display), c.size)
            << c.mode << " " << c.wanted << " on " << c.display.height;
}

TEST_F(HudFixture, ThePageSizesTheErrorItShowsAndNothingElse) {
    track(show_hud(state, "error", "Không dịch được", "Chưa đăng nhập Grok (x.ai): mở Cài đặt"));
    shell->clear_calls();
    fit_hud(state, 120);
    // Taller, with the same bottom gap.
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{size(440, 120), position(740, 850)}));
    // An answer that comes after a newer message of another mode changes nothing.
    show_hud(state, "card", "", "Dịch sang Tiếng Việt · đang dịch…");
    shell->clear_calls();
    fit_hud(state, 120);
    show_hud(state, "hidden", "", "");
    fit_hud(state, 120);
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("hidden"), hide()}));
}

TEST_F(HudFixture, CardGrowsThePanelAndListeningShrinksItBackSendingTheEventFirst) {
    show_hud(state, "card", "Xin chào", "Đã chép");
    show_hud(state, "listening", "hello", "Đang nghe…");
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("card", "Xin chào", "Đã chép"),
                                                      size(560, 300), position(680, 670), show(),
                                                      hud_event("listening", "hello", "Đang nghe…"),
                                                      size(440, 96), position(740, 874), show()}));
    EXPECT_EQ(state.hud_generation.load(), 2u);
}

TEST_F(HudFixture, ScaleOnePointFiveGivesPhysicalPixels) {
    shell->set_display(DisplayInfo{0, 0, 2880, 1620, 1.5});
    show_hud(state, "card", "t", "n");
    EXPECT_EQ(shell->calls("set_size"), (std::vector<ShellCall>{size(840, 450)}));
    EXPECT_EQ(shell->calls("set_position"), (std::vector<ShellCall>{position(1020, 1005)}));
}

TEST_F(HudFixture, HiddenSendsTheEventAndHidesEvenWhenAlreadyHidden) {
    show_hud(state, "hidden", "", "");
    show_hud(state, "hidden", "", "");
    EXPECT_EQ(shell->calls(),
              (std::vector<ShellCall>{hud_event("hidden"), hide(), hud_event("hidden"), hide()}));
}

TEST_F(HudFixture, WithoutDisplayInformationTheWindowIsShownWhereItWas) {
    shell->set_display(std::nullopt);
    show_hud(state, "speaking", "", "Đang đọc…");
    EXPECT_EQ(shell->calls(),
              (std::vector<ShellCall>{hud_event("speaking", "", "Đang đọc…"), show()}));
}

TEST_F(HudFixture, WithoutTheWindowNothingIsSentButTheGenerationMoves) {
    auto bare = std::make_shared<FakeShell>();
    AppState no_window{bare, Endpoints{}, Prefs{}, clock, runtime};
    show_hud(no_window, "listening", "x", "y");
    EXPECT_TRUE(bare->calls("emit").empty());
    EXPECT_EQ(bare->calls().size(), 0u);
    EXPECT_EQ(no_window.hud_generation.load(), 1u);
}

TEST_F(HudFixture, AnErrorHidesItselfAfterThreePointFiveSeconds) {
    auto hider = show_hud(state, "error", "Lỗi", "Thử lại");
    track(hider);
    clock.wait_for_timed_waiters(1);
    shell->clear_calls();
    clock.advance(3499ms);
    EXPECT_EQ(clock.timed_waiters_now(), 1u);  // still waiting
    EXPECT_TRUE(shell->calls().empty());
    clock.advance(1ms);
    hider.join();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("hidden"), hide()}));
}

TEST_F(HudFixture, AListeningMessageWithinThreePointFiveSecondsOfAnErrorStays) {
    track(show_hud(state, "error", "Lỗi", "Thử lại"));
    clock.wait_for_timed_waiters(1);
    clock.advance(1s);
    show_hud(state, "listening", "", "Đang nghe…");
    shell->clear_calls();
    clock.advance(3s);
    pending.back().join();
    EXPECT_TRUE(shell->calls().empty());
}

TEST_F(HudFixture, TwoErrorsTwoSecondsApartHideThreePointFiveSecondsAfterTheSecond) {
    auto first = show_hud(state, "error", "Một", "");
    track(first);
    clock.wait_for_timed_waiters(1);
    clock.advance(2s);
    auto second = show_hud(state, "error", "Hai", "");
    track(second);
    clock.wait_for_timed_waiters(2);
    shell->clear_calls();

    clock.advance(1500ms);  // 3.5 s after the first: it finds a newer message and does nothing
    first.join();
    EXPECT_TRUE(shell->calls().empty());
    EXPECT_FALSE(second.finished());

    clock.advance(2s);  // 3.5 s after the second
    second.join();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("hidden"), hide()}));
}

// Posts held: the test runs the UI thread's queue itself, the way two callers' posts could meet it.
TEST_F(HudFixture, EachMessageReachesTheWindowAsOneUiThreadOperation) {
    shell->hold_posts();
    show_hud(state, "card", "Xin chào", "Đã chép");
    EXPECT_TRUE(shell->calls().empty());  // nothing touched the window from this thread
    auto posted = shell->take_posts();
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("card", "Xin chào", "Đã chép"),
                                                      size(560, 300), position(680, 670), show()}));
}

TEST_F(HudFixture, AMessageOvertakenBeforeItRunsIsNotShown) {
    shell->hold_posts();
    show_hud(state, "card", "Xin chào", "Đã chép");  // a job's card
    show_hud(state, "hidden", "", "");               // and an Esc at the same time
    auto posted = shell->take_posts();
    ASSERT_EQ(posted.size(), 2u);
    posted[1]();  // the two posts reach the UI thread in the other order
    posted[0]();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("hidden"), hide()}));
}

// A job checked it was current, then an Esc came: stop_gen moved and the Esc's hide took its HUD
// generation before the job's card took the next one. The card must not come back.
TEST_F(HudFixture, AStoppedJobsCardThatOvertakesTheEscsHideLeavesTheWindowHidden) {
    const std::uint64_t job = state.stop_gen.get();
    shell->hold_posts();
    state.stop_gen.modify([](std::uint64_t& v) { ++v; });  // the Esc...
    show_hud(state, "hidden", "", "");                     // ...and its hide
    show_hud_while_current(state, job, "card", "Xin chào", "Đang dịch");
    shell->run_posts();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("hidden"), hide()}));

    // While the job is current the card shows as any message does.
    shell->clear_calls();
    show_hud_while_current(state, state.stop_gen.get(), "card", "Xin chào", "Đang dịch");
    shell->run_posts();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("card", "Xin chào", "Đang dịch"),
                                                      size(560, 300), position(680, 670), show()}));
}

TEST_F(HudFixture, AnErrorsHideThatMeetsANewerMessageOnTheUiThreadDoesNothing) {
    shell->hold_posts();
    auto hider = show_hud(state, "error", "Lỗi", "Thử lại");
    track(hider);
    shell->run_posts();
    clock.wait_for_timed_waiters(1);
    shell->clear_calls();
    clock.advance(ERROR_HIDE_AFTER);
    hider.join();  // the hide is posted, but the UI thread has not run it yet
    show_hud(state, "listening", "", "Đang nghe…");
    shell->run_posts();
    EXPECT_EQ(shell->calls(), (std::vector<ShellCall>{hud_event("listening", "", "Đang nghe…"),
                                                      size(440, 96), position(740, 874), show()}));
    EXPECT_EQ(state.hud_generation.load(), 2u);
}

// The levels sent as "level" events to the window `hud`, every other call checked to be a "hud"
// message (recorded as -1).
std::vector<double> sent_levels(const FakeShell& shell) {
    std::vector<double> sent;
    for (const auto& c : shell.calls()) {
        if (c.op != "emit") continue;
        EXPECT_EQ(c.label, "hud");
        sent.push_back(c.args["name"] == "level" ? c.args["payload"].get<double>() : -1.0);
    }
    return sent;
}

TEST_F(HudFixture, LevelGoesToTheHudWindowWithinZeroToOneOnlyWhenTheDotWouldChange) {
    // The page starts with the dot at step 0: a silent level would draw nothing.
    for (double level : {0.0, 0.03, 0.25, 0.27, 1.7, 0.99, -0.1, std::nan(""), 0.5 / 14})
        send_hud_level(state, level);
    // 0.25 and 0.27 are both step 4 (3.5 and 3.78 rounded); 1.7 and 0.99 both the top step; the
    // half step 0.5/14 rounds up to step 1, as the page's Math.round does.
    EXPECT_EQ(sent_levels(*shell), (std::vector<double>{0.25, 1.0, 0.0, 0.5 / 14}));
    EXPECT_EQ(hud_dot_step(0.5 / 14), 1);
    EXPECT_EQ(hud_dot_step(1.0), HUD_DOT_STEPS);
}

TEST_F(HudFixture, EveryMessagePutsTheDotBackSoTheSameLevelIsSentAgain) {
    send_hud_level(state, 0.5);
    show_hud(state, "listening", "", "Đang nghe…");
    send_hud_level(state, 0.5);  // the page shows the dot at step 0 again: this must be drawn
    send_hud_level(state, 0.5);
    EXPECT_EQ(sent_levels(*shell), (std::vector<double>{0.5, -1.0, 0.5}));

    // A level taken before a message but run after it on the UI thread is still compared with
    // what the page holds at its turn: the decision is made in the order of the UI thread.
    shell->clear_calls();
    shell->hold_posts();
    send_hud_level(state, 0.8);
    show_hud(state, "listening", "một", "Đang nghe…");
    send_hud_level(state, 0.8);
    shell->run_posts();
    const std::vector<double> expected{0.8, -1.0, 0.8};
    EXPECT_EQ(sent_levels(*shell), expected);
}

}  // namespace
}  // namespace kivo
