// Typing Unicode text with XTest: each character becomes the key that produces its keysym, and
// characters missing from the keyboard map are bound to spare keycodes for the time of the typing.
#pragma once


#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Xlib's own types, declared here so that this header does not bring in Xlib's macros.
struct _XDisplay;

namespace kivo::platform {

using KeySymbol = unsigned long;  // Xlib's KeySym

// How long bindings stay in place after the last key of a batch was sent, so that the focused
// client has translated every key event before the keycodes lose their meaning again.
inline constexpr std::chrono::milliseconds TYPING_SETTLE_BASE{100};
inline constexpr std::chrono::microseconds TYPING_SETTLE_PER_KEY{2000};

// Types the UTF-8 text (already checked: valid, no NUL) into the focused window. A line break
// ("\n", "\r\n" or "\r") is sent as Return and a tab as Tab; other control characters (C0, DEL,
// C1) are left out.
std::expected<void, std::string> xtest_type_text(_XDisplay* display, std::string_view utf8);

// The keysyms typed for a text, in order: line breaks as Return, tabs as Tab, other control
// characters left out, Latin-1 characters as their legacy keysyms, the rest as Unicode keysyms.
std::vector<KeySymbol> text_keysyms(std::string_view utf8);

// What a spare keycode is given for a keysym. A cased letter gets its lower and upper case on the
// two levels and is typed with Shift when it is the capital: bound alone, the X keyboard
// extension would read a capital as its lower case.
struct SpareBinding {
    KeySymbol level1;
    KeySymbol level2;
    bool shift;
};
SpareBinding spare_binding_for(KeySymbol sym);

}  // namespace kivo::platform
