// The gesture recogniser: turns raw key presses and releases into actions. Pure apart from reading
// the suppression deadline; the listener thread feeds it one event at a time.
//
//   hold Right Ctrl            TalkStart at the press, TalkStop at a release >= HOLD_MIN later
//   tap Right Ctrl             TalkStart; the dictation goes on hands-free; next press: TalkStop
//   other key + held R-Ctrl    TalkCancel (a Ctrl shortcut typed with Right Ctrl)
//   double tap Left Ctrl       Translate at the second release
//   double tap Right Shift     Listen at the second release
//   Esc                        Escape, after TalkCancel when a dictation runs
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "hotkeys/action.hpp"
#include "kit/clock.hpp"
#include "platform/keyboard_hook.hpp"

namespace kivo {

inline constexpr std::chrono::milliseconds HOLD_MIN{300};
inline constexpr std::chrono::milliseconds TAP_MAX{300};
inline constexpr std::chrono::milliseconds DOUBLE_TAP_MAX{400};

// Zero, one or two actions, in the order they are to be sent.
class GestureActions {
  public:
    void push(Action a) { items_[count_++] = a; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Action operator[](std::size_t i) const { return items_[i]; }
    const Action* begin() const { return items_.data(); }
    const Action* end() const { return items_.data() + count_; }

  private:
    std::array<Action, 2> items_{};
    std::size_t count_ = 0;
};

// Double-tap detection for one key.
struct TapDetector {
    std::optional<TimePoint> down;      // when the key went down; empty while it is up
    std::optional<TimePoint> last_tap;  // release of the previous unpaired valid tap
    bool chorded = false;               // another key went down while this one was held

    // Another key went down: a tap in progress no longer counts, and no pair spans it.
    void mark();
    void press(TimePoint now);
    // The tap rule, at a release of the key: true on the release that completes a double tap.
    bool release(TimePoint now);
};

class GestureRecognizer {
  public:
    // `suppress` is the deadline to honour; the process-wide one unless a test gives its own.
    explicit GestureRecognizer(const std::atomic<std::int64_t>& suppress);
    GestureRecognizer();

    // One input event at `now` (the monotonic clock). Events the program made itself are dropped.
    // A press before the suppression deadline is dropped for good; a release is not: it is the
    // user's own (the program's keys are told apart above), and losing it would leave the key
    // "held", so that its next press counted as an auto-repeat.
    GestureActions on_input_event(const InputEvent& event, TimePoint now);

    // The recogniser's own belief about the dictation, for tests and diagnostics.
    bool talking() const { return talking_; }
    bool hands_free() const { return hands_free_; }

  private:
    GestureActions on_press(Key key, TimePoint now);
    GestureActions on_release(Key key, TimePoint now);

    const std::atomic<std::int64_t>* suppress_;
    std::optional<TimePoint> rctrl_down_;
    TapDetector lctrl_;
    TapDetector rshift_;
    bool talking_ = false;
    bool hands_free_ = false;
    bool chord_cancelled_ = false;
};

}  // namespace kivo
