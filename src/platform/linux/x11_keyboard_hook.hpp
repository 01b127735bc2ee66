// The global keyboard listener on X11: the RECORD extension reports every key press (auto-repeats
// included), key release and mouse button event of every client, without grabbing or consuming
// anything. Keys are told apart by keysym, so any keyboard layout or keycode assignment works.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "hotkeys/keyboard_listener.hpp"
#include "platform/keyboard_hook.hpp"

namespace kivo {

// `display_name`: the X display to listen to; nothing means $DISPLAY.
std::unique_ptr<KeyboardHook> make_x11_keyboard_hook(
    std::optional<std::string> display_name = std::nullopt);

// The program's listener: the X11 hook on $DISPLAY feeding the gesture recogniser.
KeyboardListener start_keyboard_listener(Sender<Action> actions);

}  // namespace kivo
