// The Clipboard on GTK (the CLIPBOARD selection). GTK is driven only by the thread that runs the
// default main loop, and that loop also serves other programs' requests for our clipboard
// content, so every call from another thread is posted to it and waits for the answer.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"

namespace kivo::platform {

// How long a call waits for the UI thread and the clipboard's owner before it gives up.
inline constexpr std::chrono::milliseconds CLIPBOARD_ANSWER_TIMEOUT{3000};

// Fails when GTK has no display.
std::expected<std::unique_ptr<Clipboard>, std::string> make_gtk_clipboard(
    std::chrono::milliseconds answer_timeout = CLIPBOARD_ANSWER_TIMEOUT);

}  // namespace kivo::platform
