// Typing Unicode text with XTest: each character becomes the key that produces its keysym, and
// characters missing from the keyboard map are bound to spare keycodes for the time of the typing.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace kivo::platform {

// How long bindings stay in place after the last key of a batch was sent, so that the focused
// client has translated every key event before the keycodes lose their meaning again.
inline constexpr std::chrono::milliseconds TYPING_SETTLE_BASE{100};
inline constexpr std::chrono::microseconds TYPING_SETTLE_PER_KEY{2000};

// Types the UTF-8 text (already checked: valid, no NUL) into the focused window. A line break
// ("\n", "\r\n" or "\r") is sent as Return and a tab as Tab.
std::expected<void, std::string> xtest_type_text(Display* display, std::string_view utf8);

}  // namespace kivo::platform
