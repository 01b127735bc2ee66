// Which copy chord the focused window gets from its class.
#include "platform/copy_chords.hpp"

#include <gtest/gtest.h>


namespace kivo {
namespace {

TEST(CopyChords, TerminalsGetTheirOwnChordOrNone) {
    struct Case {
        const char* instance;
        const char* class_name;
        CopyChord chord;
    };
    const Case cases[] = {
        {"gedit", "Gedit", CopyChord::CtrlC},
        {"Navigator", "firefox", CopyChord::CtrlC},
        {"", "", CopyChord::CtrlC},
        {"gnome-terminal-server", "Gnome-terminal", CopyChord::CtrlShiftC},
        {"konsole", "konsole", CopyChord::CtrlShiftC},
        {"Alacritty", "Alacritty", CopyChord::CtrlShiftC},
        {"kitty", "kitty", CopyChord::CtrlShiftC},
        {"xterm", "XTerm", CopyChord::NoChord},
        {"urxvt", "URxvt", CopyChord::NoChord},
        {"st-256color", "st-256color", CopyChord::NoChord},
        // A name that merely contains a terminal's is not one.
        {"xtermination", "Game", CopyChord::CtrlC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.instance) + " / " + c.class_name);
        EXPECT_EQ(copy_chord_for_window_class(c.instance, c.class_name), c.chord);
    }
}

}  // namespace
}  // namespace kivo
