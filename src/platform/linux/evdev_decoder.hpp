// One keyboard's evdev stream, record by record, turned into the listener's key events: key codes
// become the gesture keys with their sides, auto-repeat counts as a press, and a stream the kernel
// had to cut short (SYN_DROPPED) is put right by asking the device which keys are down now.
#pragma once

#include <linux/input.h>

#include <bitset>
#include <functional>
#include <optional>
#include <vector>

#include "platform/keyboard_hook.hpp"

namespace kivo::platform {

using EvdevKeys = std::bitset<KEY_CNT>;

// The gesture key an evdev key code stands for. Codes name physical keys, whatever the layout.
Key key_for_evdev_code(unsigned code);

class EvdevDecoder {
  public:
    // Which keys the device holds down right now; nothing when it cannot tell, and then every key
    // held so far counts as released.
    using HeldKeys = std::function<std::optional<EvdevKeys>()>;

    explicit EvdevDecoder(HeldKeys held_now) : held_now_(std::move(held_now)) {}

    // Appends what one record means to `out` (often nothing).
    void feed(const input_event& ev, std::vector<InputEvent>& out);
    // The device went away: every key it still held is released.
    void lost(std::vector<InputEvent>& out);
    // Whether a Ctrl, Shift, Alt, AltGr or Super key of the device is down.
    bool holds_modifier() const;

  private:
    void change(unsigned code, bool down, std::vector<InputEvent>& out);
    void resync(std::vector<InputEvent>& out);

    HeldKeys held_now_;
    EvdevKeys down_;
    // Between SYN_DROPPED and the next SYN_REPORT every record is stale.
    bool dropping_ = false;
};

}  // namespace kivo::platform
