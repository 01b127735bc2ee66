// The diagnostic log: "kivo: " lines on standard error and in a log file, only while KIVO_DEBUG is
// set. Where the file lives is the platform's business: it installs the file sink at start-up.
#pragma once

#include <string_view>

namespace kivo {

// Writes one line. Callable from any thread; never fails and never creates the data folder.
void debug_log(std::string_view message);

// Logs "start-up: <step> at <n> ms", counted from when the program was loaded: a timed trace of
// the start-up steps, to see where the first second goes. Nothing unless debugging.
void debug_log_step(std::string_view step);

// Receives every complete line ("kivo: …\n") after standard error has it. Installed once, before
// any other thread runs; nullptr removes it.
using DebugLogSink = void (*)(std::string_view line);
void set_debug_log_sink(DebugLogSink sink);

}  // namespace kivo
