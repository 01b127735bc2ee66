// The system's own message box, for what the program must tell the user before it has windows of
// its own (the web views cannot start).
#pragma once

#include <string_view>

namespace kivo::platform {

// Shows `text` (UTF-8) with an error icon and an OK button, in front, and waits for the user to
// close it. False when no box could be shown (no desktop to show it on).
bool show_error_box(std::string_view title, std::string_view text);

}  // namespace kivo::platform
