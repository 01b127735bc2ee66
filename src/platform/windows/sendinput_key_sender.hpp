// The KeySender port on Windows: SendInput. Text goes as Unicode key events (KEYEVENTF_UNICODE,
// independent of the keyboard layout), line breaks as Return and tabs as Tab, in one batch; the
// Control chord key by virtual key. Every event carries kInjectedMark, so that the program's own
// low-level keyboard hook can tell the keys it sent from the user's.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/key_sender.hpp"

namespace kivo::platform {

// dwExtraInfo of every event this program injects ("KIVO").
inline constexpr ULONG_PTR kInjectedMark = 0x4B49564F;

// The events that type `text` (UTF-8): a press and a release per UTF-16 unit, Return for "\n",
// "\r" and "\r\n", Tab for "\t"; other control characters are left out. NUL or invalid UTF-8 is
// refused.
std::expected<std::vector<INPUT>, std::string> typing_inputs(std::string_view text);

std::unique_ptr<KeySender> make_sendinput_key_sender();

}  // namespace kivo::platform
