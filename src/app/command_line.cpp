// Parses the command line into an action and writes the help text.
#include "app/command_line.hpp"

#include <string>

namespace kivo {
namespace {

// USAGE opens the help text on both systems, and help_text appends every other section after it in
// a fixed order.
constexpr std::string_view USAGE = R"(Usage: kivo [OPTION]...
Voice and language tools in the system tray: dictation, translation of the
selected text and reading it aloud in any application, started by key gestures.
)";

// The leading newline leaves one blank line between the per-session line that help_text writes
// first and the "Options:" heading.
constexpr std::string_view OPTIONS = R"(
Options:
  --help       print this help and exit
  --version    print the version and exit
)";

// The gestures carry no heading of their own, because help_text writes one before them, and on
// Linux that heading adds the Wayland note.
constexpr std::string_view GESTURES =
    R"(  hold Right Ctrl         dictate while held; a short tap starts hands-free
                          dictation and the next press finishes it
  double-tap Left Ctrl    translate the selection (the result is copied)
  double-tap Right Shift  read the selection aloud
  Esc                     stop and hide the heads-up display
)";

// The Linux text appends its KIVO_INPUT_DIR entry straight after this block, so that entry reads
// as part of the same Environment list.
constexpr std::string_view DEBUG_VARIABLES = R"(
Environment:
  KIVO_DEBUG          when present (any value, even empty): write diagnostic
                      lines to standard error and to debug.log, and offer the
                      developer tools in the program's web views
  KIVO_DEBUG_SCRIPT   while KIVO_DEBUG is present: a JavaScript file added to
                      the settings page at document start
  KIVO_ENDPOINTS      a JSON file that replaces the addresses of the speech and
                      voice services, for testing against local services; the
                      program does not start when the file is unreadable or
                      invalid
)";

// FILES follows a heading that names the folder, which differs between the two systems.
constexpr std::string_view FILES = R"(  prefs.json            the preferences
  import-session.json   sign-in cookies to import at the next start
  debug.log             the diagnostic lines, while KIVO_DEBUG is present
)";

// Builds a two-line message for standard error: the "kivo: " line and the hint; exit_code turns
// its Error action into status 2.
CommandLine usage_error(std::string what) {
    return {CommandLineAction::Error, "kivo: " + what + "\nTry 'kivo --help'.\n"};
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv, std::string_view version,
                               HelpFor system) {
    // Once "--" has been seen, every later argument is an operand, so "kivo -- --help" is refused
    // as an unexpected argument rather than printing help.
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument, which is not an option, so it ends as
        // "unexpected argument ''".
        std::string_view arg = argv[i] ? argv[i] : "";
        if (!options_ended) {
            if (arg == "--") {
                options_ended = true;
                continue;
            }
            // Each pass either returns or skips "--", so only the first argument decides: "kivo
            // foo --help" fails on foo before --help is reached.
            if (arg == "--help") return {CommandLineAction::Help, help_text(system)};
            if (arg == "--version")
                return {CommandLineAction::Version, "Kivo " + std::string(version) + "\n"};
            // A lone "-" has size 1 and falls through to the operand error instead of the option
            // error.
            if (arg.size() > 1 && arg.front() == '-')
                return usage_error("unrecognized option '" + std::string(arg) + "'");
        }
        // Kivo takes no file or other operand.
        return usage_error("unexpected argument '" + std::string(arg) + "'");
    }
    // Reached only with no arguments or with a single "--": the default CommandLine is Run with an
    // empty message.
    return {};
}

std::string help_text(HelpFor system) {
    std::string text(USAGE);
    if (system == HelpFor::Windows) {
        text += "One copy runs per Windows session: starting kivo again shows the settings.\n";
        text += OPTIONS;
        text += "\nKey gestures:\n";
        text += GESTURES;
        text += DEBUG_VARIABLES;
        text += "\nFiles, in %APPDATA%\\kivo:\n";
        text += FILES;
        text += R"(The sign-in data is the browser profile in %LOCALAPPDATA%\kivo\WebView2.

Exit status:
  0   quit from the tray menu, or started again while running (the running
      one shows its settings)
  1   Kivo could not start; the reason is on standard error
  2   the command line was wrong
)";
        // The codes come from the constants, so the listed numbers (3 and 4) cannot drift from
        // those the program exits with.
        text += "  " + std::to_string(EXIT_WEBVIEW2_RUNTIME_MISSING) +
                "   the Microsoft Edge WebView2 Runtime is not installed\n";
        text += "  " + std::to_string(EXIT_WEBVIEW2_LOADER_MISSING) +
                "   WebView2Loader.dll is missing from Kivo's folder or damaged\n";
        return text;
    }
    text += "One copy runs per desktop session: starting kivo again shows the settings.\n";
    text += OPTIONS;
    text += "GTK's standard options are accepted too, for example --display=DISPLAY.\n";
    text += "\nKey gestures (on Wayland they need the `input` group, see man kivo):\n";
    text += GESTURES;
    text += DEBUG_VARIABLES;
    text += R"(  KIVO_INPUT_DIR      on Wayland: the folder of keyboard event devices read
                      instead of /dev/input (for testing; a FIFO there is
                      read as a keyboard)
)";
    text += "\nFiles, in $XDG_CONFIG_HOME/kivo (~/.config/kivo when XDG_CONFIG_HOME is unset):\n";
    text += FILES;
    return text;
}

// Help and Version print and exit successfully, so they share Run's 0.
int exit_code(CommandLineAction action) {
    return action == CommandLineAction::Error ? 2 : 0;
}

}  // namespace kivo
