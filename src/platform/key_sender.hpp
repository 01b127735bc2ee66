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

// A key the sender can work: the Control key or the key that produces one character.
struct Key {
    enum class Kind { Control, Character };
    Kind kind = Kind::Control;
    char32_t character = 0;

    static Key control() { return {}; }
    static Key letter(char32_t c) { return {Kind::Character, c}; }
    bool operator==(const Key&) const = default;
};

class KeySender {
public:
    virtual ~KeySender() = default;
    virtual std::expected<void, std::string> key(Key key, KeyAction action) = 0;
    // Types the whole UTF-8 text in one batch, independent of the keyboard layout. A line break
    // is sent as Return and a tab as Tab. A text containing NUL is refused; other control
    // characters are not typed.
    virtual std::expected<void, std::string> type_text(std::string_view text) = 0;
};

// Creates a sender for one typing or one chord; the sender is dropped at its end.
using KeySenderFactory = std::function<std::expected<std::unique_ptr<KeySender>, std::string>()>;

}  // namespace kivo
