// The command line: what the program was asked to do, and the text it prints for it.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

enum class CommandLineAction { Run, Help, Version, Error };

struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    // Help and Version: the text for standard output. Error: the one-line error and the hint to
    // `--help`, for standard error. Run: empty.
    std::string message;
};

// Reads the arguments left after GTK has taken its own (--display, --class, ...). The first
// option decides: "--help" and "--version" win over anything after them, while an unknown option
// or any other argument before them is an error. Options are never abbreviated.
CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version);

// The text of `kivo --help`: options, key gestures, environment variables and files.
std::string help_text();

// 0 for Run, Help and Version; 2 for a usage error, as command-line tools do.
int exit_code(CommandLineAction action);

}  // namespace kivo
