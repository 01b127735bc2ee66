/*
 * Picks the copy chord for a window from the two halves of its window class. Both halves are
 * lowercased and matched against two fixed lists of terminal names, and any window in neither list
 * gets Ctrl+C.
 */
#include "platform/copy_chords.hpp"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>

namespace kivo {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Each byte goes through unsigned char before `tolower`, since a negative char value there is
    // undefined behaviour.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Terminals whose copy chord is Ctrl+Shift+C.
constexpr std::string_view COPY_WITH_SHIFT[] = {
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "org.gnome.console", "kgx",
    "org.gnome.ptyxis", "ptyxis", "konsole", "org.kde.konsole", "xfce4-terminal", "tilix",
    "com.gexperts.tilix", "terminator", "alacritty", "kitty", "wezterm", "org.wezfurlong.wezterm",
    "foot", "footclient", "lxterminal", "mate-terminal", "qterminal", "terminology",
    "deepin-terminal", "guake", "sakura"};

// Terminals with no copy chord that is safe to send: their selection is the primary selection.
constexpr std::string_view NO_COPY_CHORD[] = {
    "xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode", "st", "st-256color", "aterm", "eterm",
    "mlterm", "kterm", "xvt"};

bool listed(std::span<const std::string_view> names, const std::string& name) {
    // An empty half never matches, even if a list held an empty name.
    return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

CopyChord copy_chord_for_window_class(std::string_view instance, std::string_view class_name) {
    const std::string a = lower(instance);
    const std::string b = lower(class_name);
    // The Ctrl+Shift+C list is checked on both halves before the no-chord list. So instance
    // "xterm" with class "konsole" yields CtrlShiftC.
    if (listed(COPY_WITH_SHIFT, a) || listed(COPY_WITH_SHIFT, b)) return CopyChord::CtrlShiftC;
    if (listed(NO_COPY_CHORD, a) || listed(NO_COPY_CHORD, b)) return CopyChord::NoChord;
    return CopyChord::CtrlC;
}

}  // namespace kivo
