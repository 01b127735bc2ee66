// Which copy chord the focused window gets from its class, and the X11 listener's note of the
// program's own keys.
#include "platform/copy_chords.hpp"

#include <gtest/gtest.h>

#include "platform/linux/own_keys.hpp"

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

TEST(OwnKeys, EachNotedEventIsTakenOnceAndOnlyForItsKeyAndDirection) {
    using platform::claim_own_key;
    using platform::expect_own_key;
    expect_own_key(Key::LeftCtrl, InputKind::Press);
    expect_own_key(Key::LeftCtrl, InputKind::Release);
    EXPECT_FALSE(claim_own_key(Key::RightCtrl, InputKind::Press));  // the user's
    EXPECT_TRUE(claim_own_key(Key::LeftCtrl, InputKind::Press));
    EXPECT_FALSE(claim_own_key(Key::LeftCtrl, InputKind::Press));  // a second press: the user's
    EXPECT_TRUE(claim_own_key(Key::LeftCtrl, InputKind::Release));
    EXPECT_FALSE(claim_own_key(Key::LeftCtrl, InputKind::Release));
    expect_own_key(Key::Other, InputKind::Press);  // other keys are never gestures: not noted
    EXPECT_FALSE(claim_own_key(Key::Other, InputKind::Press));
}

}  // namespace
}  // namespace kivo
