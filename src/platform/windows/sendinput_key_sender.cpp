// SendInput key events for typing and the Control chords.
#include "platform/windows/sendinput_key_sender.hpp"

#include "kit/utf8.hpp"

namespace kivo::platform {
namespace {

// Builds one keyboard INPUT. Every event gets kInjectedMark in dwExtraInfo so that the program's
// own low-level hook can leave it out. For Unicode events the virtual key is 0 and `scan` carries
// the UTF-16 unit.
INPUT key_event(WORD virtual_key, WORD scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = virtual_key;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    in.ki.dwExtraInfo = kInjectedMark;
    return in;
}

// Adds a press and then a release of the key: two events.
void add_virtual_key(std::vector<INPUT>& out, WORD virtual_key) {
    out.push_back(key_event(virtual_key, 0, 0));
    out.push_back(key_event(virtual_key, 0, KEYEVENTF_KEYUP));
}

// Adds one UTF-16 unit as a Unicode press and release. A character above U+FFFF takes two calls,
// one for each surrogate.
void add_unit(std::vector<INPUT>& out, char16_t unit) {
    out.push_back(key_event(0, unit, KEYEVENTF_UNICODE));
    out.push_back(key_event(0, unit, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
}

// As keys, control characters would reach a console as raw control bytes.
bool is_control(char32_t c) {
    // Covers the C0 range, DEL and the C1 range, so U+001B (Escape) and U+0085 are dropped.
    // typing_inputs turns tab, "\n" and "\r" into keys before it asks this.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// An empty batch succeeds without calling SendInput. All events go in one call, so the system
// inserts them in a row, with no keystroke from the user in between.
std::expected<void, std::string> send(std::vector<INPUT>& inputs) {
    if (inputs.empty()) return {};
    const UINT sent = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    // Fewer events than asked: another program's input blocks ours (UIPI) or the desktop is
    // locked.
    if (sent != inputs.size())
        return std::unexpected("the system took " + std::to_string(sent) + " of " +
                               std::to_string(inputs.size()) + " key events");
    return {};
}

class SendInputKeySender final : public KeySender {
  public:
    // `press` and `release` are both true for any action other than Press or Release, so such an
    // action sends the press and then the release.
    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        std::vector<INPUT> inputs;
        const bool press = action != KeyAction::Release;
        const bool release = action != KeyAction::Press;
        // A Control kind sends VK_CONTROL; any other non-character kind sends VK_SHIFT.
        if (key.kind != SentKey::Kind::Character) {
            const WORD modifier = key.kind == SentKey::Kind::Control ? VK_CONTROL : VK_SHIFT;
            if (press) inputs.push_back(key_event(modifier, 0, 0));
            if (release) inputs.push_back(key_event(modifier, 0, KEYEVENTF_KEYUP));
            return send(inputs);
        }
        const char32_t c = key.character;
        // Zero, values beyond U+10FFFF and lone surrogate code points are refused before any event
        // is built.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::unexpected(std::string("not a character key"));
        // Chord letters go by virtual key, so that Ctrl+V and Ctrl+C are the shortcuts every
        // program knows; VK_A..VK_Z and VK_0..VK_9 are the upper-case ASCII codes.
        WORD virtual_key = 0;
        // Example: 'v' becomes 'V' (0x56), so a Control chord with 'v' is the ordinary Ctrl+V
        // shortcut.
        if (c >= U'a' && c <= U'z') virtual_key = static_cast<WORD>(c - U'a' + 'A');
        if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
            virtual_key = static_cast<WORD>(c);
        if (virtual_key != 0) {
            if (press) inputs.push_back(key_event(virtual_key, 0, 0));
            if (release) inputs.push_back(key_event(virtual_key, 0, KEYEVENTF_KEYUP));
            return send(inputs);
        }
        // Any other character goes through typing_inputs. Press keeps only its key-down events and
        // Release keeps only its key-up events. A control character such as U+0001 yields no
        // events, so the call succeeds and sends nothing.
        std::string utf8;
        append_utf8(utf8, c);
        auto typed = typing_inputs(utf8);
        if (!typed) return std::unexpected(typed.error());
        for (const INPUT& in : *typed) {
            const bool up = (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
            if ((up && release) || (!up && press)) inputs.push_back(in);
        }
        return send(inputs);
    }

    std::expected<void, std::string> type_text(std::string_view text) override {
        auto inputs = typing_inputs(text);
        if (!inputs) return std::unexpected(inputs.error());
        return send(*inputs);
    }

    // The result is true if Ctrl, Shift, Alt or either Windows key is down.
    std::expected<bool, std::string> modifiers_held() override {
        // The keyboard's state now, whichever program has the focus (the high bit: down).
        for (const int modifier : {VK_CONTROL, VK_SHIFT, VK_MENU, VK_LWIN, VK_RWIN})
            if ((GetAsyncKeyState(modifier) & 0x8000) != 0) return true;
        return false;
    }

    // Windows programs, consoles and terminals included, copy a selection with Ctrl+C.
    CopyChord copy_chord() override { return CopyChord::CtrlC; }
};

}  // namespace

// The NUL check comes before the UTF-8 check. Reserving two events per byte is an upper bound: a
// 1-byte character gives 2 events, and a 4-byte character gives 4.
std::expected<std::vector<INPUT>, std::string> typing_inputs(std::string_view text) {
    if (text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("text contains a NUL character"));
    if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
    std::vector<INPUT> out;
    out.reserve(text.size() * 2);
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_at(text, i);
        i += d.length;
        const char32_t c = d.code_point;
        // The '\r' is skipped, and the '\n' that follows it produces the single Return.
        if (c == U'\r' && i < text.size() && text[i] == '\n') continue;  // "\r\n": one Return
        if (c == U'\n' || c == U'\r') {
            add_virtual_key(out, VK_RETURN);
        } else if (c == U'\t') {
            add_virtual_key(out, VK_TAB);
        } else if (is_control(c)) {
            continue;
        } else if (c < 0x10000) {
            add_unit(out, static_cast<char16_t>(c));
        } else {
            // Example: U+1F600 minus 0x10000 is 0xF600. That gives a high unit of 0xD800 + 0x3D =
            // 0xD83D and a low unit of 0xDC00 + 0x200 = 0xDE00.
            add_unit(out, static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            add_unit(out, static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

std::unique_ptr<KeySender> make_sendinput_key_sender() {
    return std::make_unique<SendInputKeySender>();
}

}  // namespace kivo::platform
