// The KeySender port on wlroots compositors (sway, Hyprland, river...): a virtual keyboard of the
// compositor's, given a keymap made for each text, so any character (Vietnamese, emoji) arrives
// exactly in Wayland and XWayland programs alike.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/key_sender.hpp"

namespace kivo::platform {

// Fails when there is no compositor or it offers no virtual keyboard.
std::expected<std::unique_ptr<KeySender>, std::string> make_wayland_key_sender();

}  // namespace kivo::platform
