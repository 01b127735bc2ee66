// The global keyboard listener on a Wayland session: reads the keyboards' evdev devices under
// /dev/input directly (readable by members of the `input` group), without grabbing them, so every
// key still reaches the desktop. Keyboards are found at start and followed as they come and go
// (inotify on the folder: a new device node, its permissions set by udev a moment later, its
// removal). A FIFO in the folder is read as a recorded keyboard stream: tests and tools feed
// input_event records through one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyboard_hook.hpp"
#include "platform/linux/evdev_decoder.hpp"
#include "platform/linux/held_modifiers.hpp"

namespace kivo::platform {

// Asks an open device which keys are down now; nothing when it cannot tell.
using HeldKeysProbe = std::function<std::optional<EvdevKeys>(int fd)>;

// The folder of event devices: $KIVO_INPUT_DIR when set (tests), else /dev/input.
std::string input_device_folder();

// Whether an open event device is one the listener reads: it can send one of the gesture keys.
bool is_gesture_keyboard(int fd);

// `held_keys`: how a device is asked after dropped events; by default its kernel key state.
// `modifiers`, when given, is kept up to date with the modifier keys the keyboards hold.
std::unique_ptr<KeyboardHook> make_evdev_keyboard_hook(
    std::string folder, HeldKeysProbe held_keys = {},
    std::shared_ptr<HeldModifiers> modifiers = {});

}  // namespace kivo::platform
