// The diagnostic log: "kivo: " lines on standard error and in debug.log, only while KIVO_DEBUG is set.
#pragma once

#include <string_view>

namespace kivo {

// Writes one line. Callable from any thread; never fails and never creates the data folder.
void debug_log(std::string_view message);

}  // namespace kivo
