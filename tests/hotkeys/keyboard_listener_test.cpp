// The listener thread around a scripted KeyboardHook: events become actions on the channel, and a
// hook that cannot start is reported once on standard error.
#include "hotkeys/keyboard_listener.hpp"

#include <gtest/gtest.h>

#include "hotkeys/suppress.hpp"

namespace kivo {
namespace {

// Replays queued events from the listener thread until stopped.
class ScriptedHook final : public KeyboardHook {
  public:
    explicit ScriptedHook(std::expected<void, std::string> install_outcome,
                          Receiver<InputEvent> events)
        : outcome_(std::move(install_outcome)), events_(std::move(events)) {}

    std::expected<void, std::string> install() override { return outcome_; }
    void run(const std::function<void(const InputEvent&)>& on_event) override {
        auto stopped = stop_.subscribe();
        for (;;) {
            if (stop_.get()) return;
            if (auto ev = events_.try_recv()) {
                on_event(*ev);
                continue;
            }
            if (events_.closed()) return;
            wait_any(system_clock(), {&events_, &stopped});
        }
    }
    void stop() override { stop_.set(true); }

  private:
    std::expected<void, std::string> outcome_;
    Receiver<InputEvent> events_;
    Watch<bool> stop_{false};
};

TEST(KeyboardListener, TurnsHookEventsIntoActionsUntilStopped) {
    ASSERT_EQ(suppress_until().load(), 0);
    auto [event_tx, event_rx] = make_channel<InputEvent>();
    auto [action_tx, action_rx] = make_channel<Action>();
    auto listener = start_keyboard_listener(
        std::make_unique<ScriptedHook>(std::expected<void, std::string>{}, std::move(event_rx)),
        std::move(action_tx));
    ASSERT_TRUE(listener.wait_started().has_value());

    event_tx.send({InputKind::Press, Key::RightCtrl});
    event_tx.send({InputKind::Mouse, Key::Other});
    event_tx.send({InputKind::Press, Key::Escape});
    EXPECT_EQ(action_rx.recv(), Action::TalkStart);
    EXPECT_EQ(action_rx.recv(), Action::TalkCancel);
    EXPECT_EQ(action_rx.recv(), Action::Escape);

    listener.stop();
    // The thread has ended and dropped its sender: the channel closes with nothing more in it.
    EXPECT_EQ(action_rx.recv(), std::nullopt);
}

TEST(KeyboardListener, AHookThatCannotStartIsReportedOnStandardErrorAndTheThreadEnds) {
    auto [event_tx, event_rx] = make_channel<InputEvent>();
    auto [action_tx, action_rx] = make_channel<Action>();
    testing::internal::CaptureStderr();
    auto listener = start_keyboard_listener(
        std::make_unique<ScriptedHook>(std::unexpected("cannot open X display \":97\""),
                                       std::move(event_rx)),
        std::move(action_tx));
    auto outcome = listener.wait_started();
    EXPECT_EQ(action_rx.recv(), std::nullopt);  // the thread ended
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kivo: keyboard listener unavailable: cannot open X display \":97\"\n");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "cannot open X display \":97\"");
}

}  // namespace
}  // namespace kivo
