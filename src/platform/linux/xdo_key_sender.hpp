// The KeySender on libxdo (XTest underneath): keystrokes go to the window with the keyboard focus.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/key_sender.hpp"

namespace kivo::platform {

// libxdo's own default is 12 ms a key, which makes 100 characters take longer than the gesture
// suppression window that covers them. 1 ms still lets a GTK client follow the spare-keycode
// remapping used for characters missing from the keymap (bench/insert.sh measures it).
inline constexpr std::chrono::microseconds XDO_KEY_DELAY{1000};

// Opens its own connection to the X display named by DISPLAY; fails when it cannot.
std::expected<std::unique_ptr<KeySender>, std::string> make_xdo_key_sender(
    std::chrono::microseconds key_delay = XDO_KEY_DELAY);

}  // namespace kivo::platform
