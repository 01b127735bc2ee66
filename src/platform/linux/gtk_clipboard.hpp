// The Clipboard on GTK (the CLIPBOARD selection). GTK is driven only by the thread that runs the
// default main loop, and that loop also serves other programs' requests for our clipboard
// content, so every call from another thread goes through the shell's one UI queue and waits for
// the answer; a call that gave up waiting is dropped, never run late.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace kivo::platform {

// How long a call waits for the UI thread and the clipboard's owner before it gives up.
inline constexpr std::chrono::milliseconds CLIPBOARD_ANSWER_TIMEOUT{3000};

// Fails when GTK has no display. The shell must outlive the clipboard.
std::expected<std::unique_ptr<Clipboard>, std::string> make_gtk_clipboard(
    GtkShell& shell, std::chrono::milliseconds answer_timeout = CLIPBOARD_ANSWER_TIMEOUT);

}  // namespace kivo::platform
