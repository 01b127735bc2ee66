// The KeySender port: synthetic keystrokes into whichever application has the keyboard focus.
// Implemented on libxdo in platform/linux; faked in tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kivo {

enum class KeyAction { Press, Release, Click };  // Click = press then release

// A key the sender can work: Control, Shift, or the key that produces one character.
struct SentKey {
    enum class Kind { Control, Character, Shift };
    Kind kind = Kind::Control;
    char32_t character = 0;

    static SentKey control() { return {}; }
    static SentKey shift() { return {Kind::Shift, 0}; }
    static SentKey letter(char32_t c) { return {Kind::Character, c}; }
    bool operator==(const SentKey&) const = default;
};

// How the focused window copies its selection. A terminal takes Ctrl+C as an interrupt of its
// foreground program: it gets its own copy chord, or none at all.
enum class CopyChord { CtrlC, CtrlShiftC, NoChord };

class KeySender {
public:
    virtual ~KeySender() = default;
    virtual std::expected<void, std::string> key(SentKey key, KeyAction action) = 0;
    // Types the whole UTF-8 text in one batch, independent of the keyboard layout. A line break
    // is sent as Return and a tab as Tab. A text containing NUL is refused; other control
    // characters are not typed.
    virtual std::expected<void, std::string> type_text(std::string_view text) = 0;

    // Whether the user holds a modifier (Ctrl, Shift, Alt, Super, AltGr; not the locks) now:
    // keys sent meanwhile would reach the application as shortcuts.
    virtual std::expected<bool, std::string> modifiers_held() = 0;
    // The copy chord of the window that has the keyboard focus.
    virtual CopyChord copy_chord() = 0;
};

// Creates a sender for one typing or one chord; the sender is dropped at its end.
using KeySenderFactory = std::function<std::expected<std::unique_ptr<KeySender>, std::string>()>;

}  // namespace kivo
