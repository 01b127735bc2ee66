// The debug log's file: debug.log in the per-user data folder.
#pragma once

#include <string_view>

namespace kivo::platform {

// Appends one line to debug.log when the data folder exists (it is never created for the log).
// A new file is readable by the user alone: the log can hold addresses and account details.
void append_to_debug_log_file(std::string_view line);

}  // namespace kivo::platform
