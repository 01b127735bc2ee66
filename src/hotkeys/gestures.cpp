/*
 * Applies the gesture rules. A TapDetector follows one key and reports the release that completes
 * a double tap, while GestureRecognizer routes events to two detectors and its own Right Ctrl
 * state. Any other key going down marks the detectors, so a chord never counts as a tap. talking_
 * and hands_free_ change in the same step that emits TalkStart, TalkStop or TalkCancel.
 */
#include "hotkeys/gestures.hpp"

#include "hotkeys/suppress.hpp"

namespace kivo {

void TapDetector::mark() {
    // chorded is set only while the key is held, but the pending tap is dropped either way.
    if (down) chorded = true;
    last_tap.reset();
}

void TapDetector::press(TimePoint now) {
    // An auto-repeat press finds `down` already set and changes nothing.
    if (down) return;
    down = now;
    chorded = false;
}

bool TapDetector::release(TimePoint now) {
    const auto pressed = std::exchange(down, std::nullopt);
    if (!pressed) return false;
    // For example, a press at 0 ms and a release at 350 ms exceed TAP_MAX (300), so there is no
    // tap and no pending pair.
    if (chorded || now - *pressed > TAP_MAX) {
        last_tap.reset();
        return false;
    }
    // For example, valid releases at 100 and 450 ms complete a pair, which is then consumed, so a
    // third tap starts a new pair.
    if (last_tap && now - *last_tap <= DOUBLE_TAP_MAX) {
        last_tap.reset();
        return true;
    }
    last_tap = now;
    return false;
}

GestureRecognizer::GestureRecognizer(const std::atomic<std::int64_t>& suppress)
    : suppress_(&suppress) {}

GestureRecognizer::GestureRecognizer() : GestureRecognizer(suppress_until()) {}

GestureActions GestureRecognizer::on_input_event(const InputEvent& event, TimePoint now) {
    if (event.injected) return {};
    switch (event.kind) {
        case InputKind::Press:
            // Presses are compared with the suppression deadline in milliseconds and dropped
            // before it.
            if (suppress_ms(now) < suppress_->load()) return {};
            return on_press(event.key, now);
        case InputKind::Release:
            return on_release(event.key, now);
        case InputKind::Mouse:
            break;
    }
    return {};
}

GestureActions GestureRecognizer::on_press(Key key, TimePoint now) {
    GestureActions out;
    switch (key) {
        case Key::LeftCtrl:
            rshift_.mark();
            lctrl_.press(now);
            break;
        case Key::RightShift:
            lctrl_.mark();
            rshift_.press(now);
            break;
        case Key::RightCtrl:
            lctrl_.mark();
            rshift_.mark();
            if (rctrl_down_) break;  // auto-repeat
            rctrl_down_ = now;
            chord_cancelled_ = false;
            // A press during hands-free dictation ends it; any other press starts a dictation.
            if (talking_ && hands_free_) {
                talking_ = false;
                hands_free_ = false;
                out.push(Action::TalkStop);
            } else {
                talking_ = true;
                out.push(Action::TalkStart);
            }
            break;
        case Key::Escape:
            lctrl_.mark();
            rshift_.mark();
            if (talking_) {
                talking_ = false;
                hands_free_ = false;
                out.push(Action::TalkCancel);
            }
            out.push(Action::Escape);
            break;
        case Key::Other:
            lctrl_.mark();
            rshift_.mark();
            // Only a dictation held on Right Ctrl is a chord; hands-free typing goes on.
            if (rctrl_down_ && talking_ && !hands_free_) {
                // chord_cancelled_ keeps the coming Right Ctrl release from also sending TalkStop.
                chord_cancelled_ = true;
                talking_ = false;
                out.push(Action::TalkCancel);
            }
            break;
    }
    return out;
}

GestureActions GestureRecognizer::on_release(Key key, TimePoint now) {
    GestureActions out;
    switch (key) {
        case Key::LeftCtrl:
            if (lctrl_.release(now)) out.push(Action::Translate);
            break;
        case Key::RightShift:
            if (rshift_.release(now)) out.push(Action::Listen);
            break;
        case Key::RightCtrl: {
            const auto pressed = std::exchange(rctrl_down_, std::nullopt);
            if (!pressed || !talking_ || chord_cancelled_) break;
            // For example, held for 500 ms: the dictation ends. Released after 120 ms: it turns
            // hands-free, and the next press stops it.
            if (now - *pressed >= HOLD_MIN || hands_free_) {
                talking_ = false;
                hands_free_ = false;
                out.push(Action::TalkStop);
            } else {
                hands_free_ = true;
            }
            break;
        }
        case Key::Escape:
        case Key::Other:
            break;
    }
    return out;
}

}  // namespace kivo
