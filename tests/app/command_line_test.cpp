// The command line: which arguments run, help, print the version or fail, and the help text.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

// "kivo" is prepended as the program name, and every case parses with version "9.8.7".
CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kivo");
    return parse_command_line(static_cast<int>(args.size()), args.data(), "9.8.7");
}

// The expected error text: program name, the problem, and the hint on a second line, ending with a
// line feed.
std::string error_for(const std::string& what) {
    return "kivo: " + what + "\nTry 'kivo --help'.\n";
}

// Only the first argument decides. "--version --bogus" still prints the version, while "--bogus
// --help" fails. Once "--" is seen, the next argument is an operand even if it looks like an
// option.
TEST(CommandLine, FirstArgumentDecides) {
    struct Case {
        std::vector<const char*> args;
        CommandLineAction action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, CommandLineAction::Run, ""},
        {{"--"}, CommandLineAction::Run, ""},
        {{"--version"}, CommandLineAction::Version, "Kivo 9.8.7\n"},
        {{"--version", "--bogus"}, CommandLineAction::Version, "Kivo 9.8.7\n"},
        {{"--help", "--version"}, CommandLineAction::Help, help_text()},
        {{"--bogus"}, CommandLineAction::Error, error_for("unrecognized option '--bogus'")},
        {{"--bogus", "--help"},
         CommandLineAction::Error,
         error_for("unrecognized option '--bogus'")},
        // No abbreviations, no values, no short forms.
        {{"--vers"}, CommandLineAction::Error, error_for("unrecognized option '--vers'")},
        {{"--help=all"}, CommandLineAction::Error, error_for("unrecognized option '--help=all'")},
        {{"-h"}, CommandLineAction::Error, error_for("unrecognized option '-h'")},
        // Operands, including options after "--", an empty argument and "-".
        {{"notes.txt"}, CommandLineAction::Error, error_for("unexpected argument 'notes.txt'")},
        {{"--", "--help"}, CommandLineAction::Error, error_for("unexpected argument '--help'")},
        {{""}, CommandLineAction::Error, error_for("unexpected argument ''")},
        {{"-"}, CommandLineAction::Error, error_for("unexpected argument '-'")},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Each argument is shown in brackets, so an empty argument appears as "[]" in the trace.
        for (const char* a : c.args) shown += std::string(" [") + a + "]";
        SCOPED_TRACE("kivo" + shown);
        auto line = parse(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.message, c.message);
    }
}

// An argument count of zero, with no program name at all, still runs.
TEST(CommandLine, NoArgumentsAtAllRuns) {
    const char* none[] = {nullptr};
    EXPECT_EQ(parse_command_line(0, none, "1").action, CommandLineAction::Run);
}

// "KIVO_DEBUG " ends in a space so it cannot be matched by "KIVO_DEBUG_SCRIPT" alone. The width
// check counts bytes, not characters.
TEST(CommandLine, HelpNamesEveryOptionAndVariableAndFitsATerminal) {
    struct Case {
        HelpFor system;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {HelpFor::Linux,
         {"Usage: kivo", "--help", "--version", "--display", "KIVO_DEBUG ", "KIVO_DEBUG_SCRIPT",
          "KIVO_ENDPOINTS", "KIVO_INPUT_DIR", "prefs.json", "$XDG_CONFIG_HOME/kivo"},
         {"%APPDATA%", "Exit status"}},
        // No GTK options, no Wayland; the Windows folders and the exit codes instead.
        {HelpFor::Windows,
         {"Usage: kivo", "--help", "--version", "KIVO_DEBUG ", "KIVO_DEBUG_SCRIPT",
          "KIVO_ENDPOINTS", "prefs.json", "%APPDATA%\\kivo", "%LOCALAPPDATA%\\kivo\\WebView2",
          "\n  2   the command line was wrong",
          "\n  3   the Microsoft Edge WebView2 Runtime is not installed",
          "\n  4   WebView2Loader.dll is missing"},
         {"--display", "KIVO_INPUT_DIR", "input` group", "XDG_CONFIG_HOME"}},
    };
    for (const Case& c : cases) {
        const std::string help = help_text(c.system);
        SCOPED_TRACE(help);
        for (const std::string& name : c.present)
            EXPECT_NE(help.find(name), std::string::npos) << name;
        for (const std::string& name : c.absent)
            EXPECT_EQ(help.find(name), std::string::npos) << name;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
        EXPECT_EQ(help.back(), '\n');
        // --help answers with the text of the system asked for.
        const char* args[] = {"kivo", "--help"};
        // With the system passed in, --help answers with exactly that system's help text.
        EXPECT_EQ(parse_command_line(2, args, "1", c.system).message, help);
    }
}

}  // namespace
}  // namespace kivo
