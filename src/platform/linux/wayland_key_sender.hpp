// The KeySender port on wlroots compositors (sway, Hyprland, river...): a virtual keyboard of the
// compositor's, given a keymap made for each text, so any character (Vietnamese, emoji) arrives
// exactly in Wayland and XWayland programs alike.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "platform/key_sender.hpp"
#include "platform/linux/held_modifiers.hpp"

namespace kivo::platform {

// Fails when there is no compositor or it offers no virtual keyboard. `modifiers`: what the
// evdev listener sees the keyboards hold; without it the modifier state is unknown.
std::expected<std::unique_ptr<KeySender>, std::string> make_wayland_key_sender(
    std::shared_ptr<const HeldModifiers> modifiers = {});

}  // namespace kivo::platform
