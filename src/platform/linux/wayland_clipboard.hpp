// The Clipboard port on compositors with the data-control protocol (wlroots: sway, Hyprland,
// river...): the clipboard read and set by a program with no focused window. One thread owns the
// connection: it follows the selection's offers, serves other programs' reads of what we offer,
// and runs the callers' requests one at a time; a request that gave up waiting is dropped, never
// run late.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace kivo::platform {

inline constexpr std::chrono::milliseconds DATA_CONTROL_TIMEOUT{3000};

// Fails when there is no compositor, or it offers no data control or no seat.
std::expected<std::unique_ptr<Clipboard>, std::string> make_data_control_clipboard(
    std::chrono::milliseconds answer_timeout = DATA_CONTROL_TIMEOUT);

}  // namespace kivo::platform
