// The KeySender on libxdo (XTest underneath): keystrokes go to the window with the keyboard focus.
// Keys and chords go through libxdo; text is typed over the same connection by xtest_typing.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/key_sender.hpp"

namespace kivo::platform {

// Delay libxdo leaves between the keys of a chord (its own default is 12 ms).
inline constexpr std::chrono::microseconds XDO_KEY_DELAY{1000};

// Opens its own connection to the X display named by DISPLAY; fails when it cannot.
std::expected<std::unique_ptr<KeySender>, std::string> make_xdo_key_sender(
    std::chrono::microseconds key_delay = XDO_KEY_DELAY);

}  // namespace kivo::platform
