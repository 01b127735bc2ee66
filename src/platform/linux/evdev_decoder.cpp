/*
 * Turns one keyboard's evdev records into press, release and mouse events while keeping, in a
 * bitset, which key codes are down. feed handles each record. After a SYN_DROPPED it ignores
 * records until the next SYN_REPORT, then resync compares the kept set with the keys the device
 * reports held and emits the difference. lost releases everything still held, and holds_modifier
 * reads the same kept set.
 */
#include "platform/linux/evdev_decoder.hpp"

namespace kivo::platform {
namespace {

// Codes from BTN_MOUSE up to BTN_JOYSTICK are mouse buttons; they are kept in down_ but reported
// only as a Mouse event, with no key.
bool is_mouse_button(unsigned code) {
    return code >= BTN_MOUSE && code < BTN_JOYSTICK;
}

}  // namespace

Key key_for_evdev_code(unsigned code) {
    switch (code) {
        case KEY_LEFTCTRL:
            return Key::LeftCtrl;
        case KEY_RIGHTCTRL:
            return Key::RightCtrl;
        case KEY_RIGHTSHIFT:
            return Key::RightShift;
        case KEY_ESC:
            return Key::Escape;
        default:
            return Key::Other;
    }
}

// down_ is updated for every code, mouse buttons included, so resync and lost release them like
// keys.
void EvdevDecoder::change(unsigned code, bool down, std::vector<InputEvent>& out) {
    down_.set(code, down);
    if (is_mouse_button(code))
        out.push_back({InputKind::Mouse, Key::Other});
    else
        out.push_back({down ? InputKind::Press : InputKind::Release, key_for_evdev_code(code)});
}

void EvdevDecoder::feed(const input_event& ev, std::vector<InputEvent>& out) {
    if (ev.type == EV_SYN) {
        if (ev.code == SYN_DROPPED) {
            dropping_ = true;
        } else if (ev.code == SYN_REPORT && dropping_) {
            dropping_ = false;
            resync(out);
        }
        return;
    }
    // Codes at or above KEY_CNT are skipped because down_ has only KEY_CNT bits.
    if (dropping_ || ev.type != EV_KEY || ev.code >= KEY_CNT) return;
    switch (ev.value) {
        case 0:
            change(ev.code, false, out);
            break;
        case 1:
        case 2:  // auto-repeat: the recogniser expects it as another press
            change(ev.code, true, out);
            break;
        default:
            break;
    }
}

void EvdevDecoder::resync(std::vector<InputEvent>& out) {
    const EvdevKeys now = held_now_ ? held_now_().value_or(EvdevKeys{}) : EvdevKeys{};
    // Example: kept {LeftCtrl, A} and device now {A, Escape} give released {LeftCtrl} and pressed
    // {Escape}, so one LeftCtrl release and then one Escape press.
    const EvdevKeys released = down_ & ~now;
    const EvdevKeys pressed = now & ~down_;
    // Releases first: a key let go and another pressed during the gap end in that order at worst.
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (released.test(code)) change(code, false, out);
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (pressed.test(code)) change(code, true, out);
}

bool EvdevDecoder::holds_modifier() const {
    for (unsigned code : {KEY_LEFTCTRL, KEY_RIGHTCTRL, KEY_LEFTSHIFT, KEY_RIGHTSHIFT, KEY_LEFTALT,
                          KEY_RIGHTALT, KEY_LEFTMETA, KEY_RIGHTMETA})
        if (down_.test(code)) return true;
    return false;
}

void EvdevDecoder::lost(std::vector<InputEvent>& out) {
    for (unsigned code = 0; code < KEY_CNT; ++code)
        if (down_.test(code)) change(code, false, out);
    // Also clears dropping_, so records fed afterwards are not treated as stale.
    dropping_ = false;
}

}  // namespace kivo::platform
