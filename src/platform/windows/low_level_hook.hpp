// The KeyboardHook port on Windows: WH_KEYBOARD_LL and WH_MOUSE_LL hooks on the listener thread,
// which runs their message loop. Every event is passed on to the next hook; nothing is consumed.
// Keys the program injects itself (SendInput with kInjectedMark) are not reported, so typing a
// transcript can never make a gesture; keys other programs inject still are.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/keyboard_hook.hpp"

namespace kivo::platform {

// The gesture key of a low-level keyboard event's virtual key (which tells left from right).
Key key_of_virtual_key(DWORD virtual_key);

// What one low-level keyboard event means to the recogniser: nothing for the program's own
// injected keys. Key-down and system key-down (Alt held, F10) are presses, auto-repeats
// included; key-up and system key-up are releases.
std::optional<InputEvent> keyboard_event(WPARAM message, const KBDLLHOOKSTRUCT& event);
// A mouse button press or release is an event; moves and wheels are not.
std::optional<InputEvent> mouse_event(WPARAM message);

std::unique_ptr<KeyboardHook> make_low_level_hook();

}  // namespace kivo::platform
