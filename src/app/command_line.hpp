// The command line: what the program was asked to do, and the text it prints for it.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

enum class CommandLineAction { Run, Help, Version, Error };

// Whose help text: the options, variables and files differ between the two programs.
enum class HelpFor { Linux, Windows };
#if defined(_WIN32)
inline constexpr HelpFor THIS_SYSTEM = HelpFor::Windows;
#else
inline constexpr HelpFor THIS_SYSTEM = HelpFor::Linux;
#endif

// Exit codes of the Windows program when the web views cannot start, so that an installer or a
// script can tell why (the user is told in a message box).
inline constexpr int EXIT_WEBVIEW2_RUNTIME_MISSING = 3;
inline constexpr int EXIT_WEBVIEW2_LOADER_MISSING = 4;

struct CommandLine {
    CommandLineAction action = CommandLineAction::Run;
    // Help and Version: the text for standard output. Error: the one-line error and the hint to
    // `--help`, for standard error. Run: empty.
    std::string message;
};

// Reads the arguments left after GTK has taken its own (--display, --class, ...). The first
// option decides: "--help" and "--version" win over anything after them, while an unknown option
// or any other argument before them is an error. Options are never abbreviated.
CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version,
                               HelpFor system = THIS_SYSTEM);

// The text of `kivo --help`: options, key gestures, environment variables, files and, on
// Windows, the exit codes.
std::string help_text(HelpFor system = THIS_SYSTEM);

// 0 for Run, Help and Version; 2 for a usage error, as command-line tools do.
int exit_code(CommandLineAction action);

}  // namespace kivo
