// The X11 keyboard listener for real: an Xvfb session of the test's own, keys sent with XTest,
// an ordinary X client holding the focus. The listener must see every key (and tell the gesture
// keys apart by keysym), the recogniser must turn the gestures into actions, and the focused
// client must still receive every key.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hotkeys/keyboard_listener.hpp"
#include "platform/linux/x11_keyboard_hook.hpp"
#include "support/child_process.hpp"
#include "support/xvfb_display.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using A = Action;

}  // namespace
void PrintTo(Action a, std::ostream* os) {
    *os << action_name(a);
}
void PrintTo(const InputEvent& e, std::ostream* os) {
    static const char* kinds[] = {"Press", "Release", "Mouse"};
    static const char* keys[] = {"Other", "LeftCtrl", "RightCtrl", "RightShift", "Escape"};
    *os << kinds[static_cast<int>(e.kind)] << " " << keys[static_cast<int>(e.key)];
}
namespace {

// One Xvfb, one focused client and one listener for the whole suite.
class KeysSession : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb = new test::XvfbDisplay();
        ASSERT_FALSE(xvfb->name().empty()) << xvfb->error();
        test::ChildOptions capture;
        capture.capture_stdout = true;
        auto child = ChildProcess::spawn({KIVO_KEY_SINK, xvfb->name()}, capture);
        ASSERT_TRUE(child.has_value()) << child.error();
        sink = new ChildProcess(std::move(*child));
        ASSERT_EQ(sink->read_line(10s), "ready");

        auto [tx, rx] = make_channel<Action>();
        actions = new Receiver<Action>(std::move(rx));
        listener = new KeyboardListener(
            start_keyboard_listener(make_x11_keyboard_hook(xvfb->name()), std::move(tx)));
        auto started = listener->wait_started();
        ASSERT_TRUE(started.has_value()) << started.error();
    }
    static void TearDownTestSuite() {
        delete listener;  // stops before the server goes away
        delete actions;
        delete sink;
        delete xvfb;
    }

    // Runs the XTest helper to its end, then checks that the focused client received every key
    // it sent, in order.
    static void send(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {KIVO_XTEST_KEYS, xvfb->name()};
        argv.insert(argv.end(), steps.begin(), steps.end());
        test::ChildOptions capture;
        capture.capture_stdout = true;
        auto child = ChildProcess::spawn(argv, capture);
        ASSERT_TRUE(child.has_value()) << child.error();
        // The helper prints each key event it sent, by keycode: what the focused client must get.
        std::vector<std::string> sent;
        while (auto line = child->read_line(5s)) sent.push_back(*line);
        ASSERT_EQ(child->wait(), 0);

        std::vector<std::string> received;
        while (received.size() < sent.size()) {
            auto line = sink->read_line(10s);
            if (!line) break;
            if (*line == "ready") continue;
            // Auto-repeat presses of a key that is already down are extra, not missing keys.
            if (line->starts_with("press ") && !keys_down.insert(line->substr(6)).second) continue;
            if (line->starts_with("release ")) keys_down.erase(line->substr(8));
            received.push_back(*line);
        }
        EXPECT_EQ(received, sent) << "the focused client missed keys";
    }

    // Sends the gesture followed by an Esc, and returns every action up to and including the
    // Escape that this last Esc produces: an exact list without waiting for silence.
    static std::vector<A> gesture(std::vector<std::string> steps) {
        steps.insert(steps.end(), {"sleep:50", "down:Escape", "up:Escape"});
        send(steps);
        const auto escapes = std::count(steps.begin(), steps.end(), "down:Escape");
        std::vector<A> got;
        while (std::count(got.begin(), got.end(), A::Escape) < escapes) {
            std::optional<A> a;
            if (actions->recv_until(system_clock(), system_clock().now() + 10s, a) !=
                RecvStatus::Value)
                break;
            got.push_back(*a);
        }
        return got;
    }

    static inline test::XvfbDisplay* xvfb = nullptr;
    static inline ChildProcess* sink = nullptr;
    static inline Receiver<Action>* actions = nullptr;
    static inline KeyboardListener* listener = nullptr;
    static inline std::set<std::string> keys_down;  // in the focused client's view
};

TEST_F(KeysSession, HoldOfRightCtrlStartsAndStopsADictation) {
    EXPECT_EQ(gesture({"down:Control_R", "sleep:500", "up:Control_R"}),
              (std::vector<A>{A::TalkStart, A::TalkStop, A::Escape}));
}

TEST_F(KeysSession, AutoRepeatWhileHoldingRightCtrlSendsNothingMore) {
    // Longer than the server's auto-repeat delay: repeated presses arrive meanwhile.
    EXPECT_EQ(gesture({"down:Control_R", "sleep:1300", "up:Control_R"}),
              (std::vector<A>{A::TalkStart, A::TalkStop, A::Escape}));
}

TEST_F(KeysSession, TapOfRightCtrlGoesHandsFreeUntilTheNextPress) {
    EXPECT_EQ(gesture({"down:Control_R", "sleep:40", "up:Control_R", "sleep:400", "down:Control_R",
                       "sleep:40", "up:Control_R"}),
              (std::vector<A>{A::TalkStart, A::TalkStop, A::Escape}));
}

TEST_F(KeysSession, DoubleTapOfLeftCtrlTranslatesEvenWithAClickBetween) {
    EXPECT_EQ(gesture({"down:Control_L", "sleep:40", "up:Control_L", "sleep:40", "click:1",
                       "sleep:40", "down:Control_L", "sleep:40", "up:Control_L"}),
              (std::vector<A>{A::Translate, A::Escape}));
}

TEST_F(KeysSession, DoubleTapOfRightShiftListens) {
    EXPECT_EQ(gesture({"down:Shift_R", "sleep:40", "up:Shift_R", "sleep:60", "down:Shift_R",
                       "sleep:40", "up:Shift_R"}),
              (std::vector<A>{A::Listen, A::Escape}));
}

TEST_F(KeysSession, LeftShiftIsNotRightShift) {
    EXPECT_EQ(gesture({"down:Shift_L", "sleep:40", "up:Shift_L", "sleep:60", "down:Shift_L",
                       "sleep:40", "up:Shift_L"}),
              (std::vector<A>{A::Escape}));
}

TEST_F(KeysSession, EscDuringAHeldDictationCancelsIt) {
    EXPECT_EQ(gesture({"down:Control_R", "sleep:100", "down:Escape", "up:Escape", "sleep:100",
                       "up:Control_R"}),
              (std::vector<A>{A::TalkStart, A::TalkCancel, A::Escape, A::Escape}));
}

TEST_F(KeysSession, KeysAreKnownByKeysymEvenAfterTheMappingChanges) {
    // Keycode 200 becomes a second Right Ctrl while the listener runs.
    send({"map:200:Control_R", "sleep:300"});
    EXPECT_EQ(gesture({"downcode:200", "sleep:400", "upcode:200"}),
              (std::vector<A>{A::TalkStart, A::TalkStop, A::Escape}));
    send({"map:200:NoSymbol", "sleep:300"});
    EXPECT_EQ(gesture({"downcode:200", "sleep:40", "upcode:200"}), (std::vector<A>{A::Escape}));
}

// The hook alone, without the recogniser: the exact events, told apart, repeats as presses.
TEST(X11KeyboardHook, ReportsEveryKeyAndButtonOfAnotherClient) {
    test::XvfbDisplay xvfb;
    ASSERT_FALSE(xvfb.name().empty()) << xvfb.error();
    auto hook = std::shared_ptr<KeyboardHook>(make_x11_keyboard_hook(xvfb.name()));
    ASSERT_TRUE(hook->install().has_value());
    auto [tx, rx] = make_channel<InputEvent>();
    std::jthread runner([hook, tx = std::move(tx)]() mutable {
        hook->run([&](const InputEvent& ev) { tx.send(ev); });
    });

    test::ChildOptions quiet;
    quiet.quiet = true;
    auto child = ChildProcess::spawn(
        {KIVO_XTEST_KEYS, xvfb.name(), "down:Control_L", "up:Control_L", "down:Control_R",
         "up:Control_R", "down:Shift_R", "up:Shift_R", "down:Shift_L", "up:Shift_L", "down:a",
         "sleep:1200", "up:a", "down:Escape", "up:Escape", "click:1", "click:4"},
        quiet);
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(child->wait(), 0);

    std::vector<InputEvent> got;
    for (;;) {
        std::optional<InputEvent> ev;
        if (rx.recv_until(system_clock(), system_clock().now() + 5s, ev) != RecvStatus::Value)
            break;
        got.push_back(*ev);
        if (got.size() >= 4 &&
            std::count(got.end() - 4, got.end(), InputEvent{InputKind::Mouse, Key::Other}) == 4)
            break;
    }
    hook->stop();
    runner.join();

    using K = Key;
    // The held "a" repeats: presses with no release between, which collapse into one here.
    std::vector<InputEvent> collapsed;
    std::size_t repeats = 0;
    for (const auto& ev : got) {
        if (ev.kind == InputKind::Press && !collapsed.empty() && collapsed.back() == ev) {
            ++repeats;
            continue;
        }
        collapsed.push_back(ev);
    }
    EXPECT_GE(repeats, 3u);
    EXPECT_EQ(collapsed, (std::vector<InputEvent>{{InputKind::Press, K::LeftCtrl},
                                                  {InputKind::Release, K::LeftCtrl},
                                                  {InputKind::Press, K::RightCtrl},
                                                  {InputKind::Release, K::RightCtrl},
                                                  {InputKind::Press, K::RightShift},
                                                  {InputKind::Release, K::RightShift},
                                                  {InputKind::Press, K::Other},
                                                  {InputKind::Release, K::Other},
                                                  {InputKind::Press, K::Other},
                                                  {InputKind::Release, K::Other},
                                                  {InputKind::Press, K::Escape},
                                                  {InputKind::Release, K::Escape},
                                                  {InputKind::Mouse, K::Other},
                                                  {InputKind::Mouse, K::Other},
                                                  {InputKind::Mouse, K::Other},
                                                  {InputKind::Mouse, K::Other}}));
}

TEST(X11KeyboardHook, WithoutTheRecordExtensionItReportsWhyItCannotStart) {
    test::XvfbDisplay xvfb({"-extension", "RECORD"});
    ASSERT_FALSE(xvfb.name().empty()) << xvfb.error();
    auto [tx, rx] = make_channel<Action>();
    testing::internal::CaptureStderr();
    auto listener = start_keyboard_listener(make_x11_keyboard_hook(xvfb.name()), std::move(tx));
    auto started = listener.wait_started();
    EXPECT_EQ(rx.recv(), std::nullopt);
    const std::string reason = "X display \"" + xvfb.name() + "\" has no RECORD extension";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: keyboard listener unavailable: " + reason + "\n");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), reason);
}

}  // namespace
}  // namespace kivo
