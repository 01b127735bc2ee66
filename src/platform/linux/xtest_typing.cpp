/*
 * Turns UTF-8 text into keysyms and types them with XTest fake key events. text_keysyms decodes
 * and filters the text. A Typist then reads the keyboard map once and collects the keycodes with
 * no keysym on any level. For each keysym it reuses a key that already produces it or binds the
 * keysym to a spare keycode. Strokes are queued and sent in batches by flush, which installs the
 * batch's bindings, sends the keys, waits for the client and unbinds them, all under one
 * process-wide mutex.
 */
#include "platform/linux/xtest_typing.hpp"

#include <X11/Xlib.h>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kivo::platform {

// The header declares its own KeySymbol so as not to include Xlib; this keeps the two types
// identical.
static_assert(std::is_same_v<KeySym, KeySymbol>);

namespace {

// Two typings at once would fight over the same spare keycodes.
std::mutex& binding_mutex() {
    static std::mutex m;
    return m;
}

std::vector<char32_t> decode_utf8(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // Relies on text already checked as UTF-8, so the lead byte alone gives the length: C3 A9
        // is two bytes, giving 0x03 and then (0x03 << 6) | 0x29 = U+00E9.
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

// Control characters other than line breaks and tabs are not typed: as keys they would reach a
// terminal as raw control bytes (an escape sequence in a transcript would drive the terminal).
bool is_control(char32_t cp) {
    if (cp == U'\n' || cp == U'\r' || cp == U'\t') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Line breaks and tabs become their keys; Latin-1 characters have keysyms equal to their code
// points; everything else uses the Unicode keysym range.
KeySym keysym_for(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    // Code points outside Latin-1 are offset into the Unicode keysym range, so U+20AC becomes
    // 0x010020AC.
    return 0x01000000 | cp;
}

struct Stroke {
    KeyCode code;
    bool shift;
};

struct KeyboardMap {
    int min = 0;
    int max = 0;
    int per = 0;
    std::unique_ptr<KeySym, int (*)(void*)> syms{nullptr, XFree};

    KeySym at(int code, int level) const {
        // Levels beyond those the server reports read as NoSymbol, so a map with one keysym per
        // keycode has no shifted level.
        return level < per ? syms.get()[(code - min) * per + level] : NoSymbol;
    }
    bool spare(int code) const {
        for (int l = 0; l < per; ++l)
            if (at(code, l) != NoSymbol) return false;
        return true;
    }
};

class Typist {
public:
    Typist(Display* d) : d_(d) {}

    std::expected<void, std::string> run(const std::vector<KeySym>& keysyms) {
        XDisplayKeycodes(d_, &map_.min, &map_.max);
        map_.syms.reset(XGetKeyboardMapping(d_, static_cast<KeyCode>(map_.min),
                                            map_.max - map_.min + 1, &map_.per));
        if (!map_.syms) return std::unexpected(std::string("cannot read the keyboard map"));
        shift_ = XKeysymToKeycode(d_, XK_Shift_L);
        for (int c = map_.min; c <= map_.max; ++c)
            if (map_.spare(c)) spare_.push_back(static_cast<KeyCode>(c));

        for (const KeySym sym : keysyms) {
            auto stroke = find(sym);
            if (!stroke) {
                // bound_ can never outgrow spare_, since bind takes spare_[bound_.size()]. When
                // they are equal, the batch so far is sent and its bindings dropped, which frees
                // every spare keycode again.
                if (bound_.size() == spare_.size()) {
                    if (spare_.empty())
                        return std::unexpected(std::string("no spare keycode to type with"));
                    flush();  // every spare keycode is in use: send what we have, then rebind
                }
                stroke = bind(sym);
            }
            strokes_.push_back(*stroke);
        }
        flush();
        return {};
    }

private:
    std::optional<Stroke> find(KeySym sym) const {
        // Keysyms bound in the current batch are checked first, since map_ was read before any
        // binding and does not show them.
        for (const auto& [code, pair] : bound_) {
            if (pair.first == sym) return Stroke{code, false};
            if (pair.second == sym) return Stroke{code, true};
        }
        for (int c = map_.min; c <= map_.max; ++c) {
            if (map_.at(c, 0) == sym) return Stroke{static_cast<KeyCode>(c), false};
            // A level-two keysym is used only when a Shift keycode exists to hold down.
            if (map_.at(c, 1) == sym && shift_) return Stroke{static_cast<KeyCode>(c), true};
        }
        return std::nullopt;
    }

    Stroke bind(KeySym sym) {
        const SpareBinding b = spare_binding_for(sym);
        const KeyCode code = spare_[bound_.size()];
        bound_[code] = {b.level1, b.level2};
        return Stroke{code, b.shift};
    }

    void flush() {
        for (const auto& [code, pair] : bound_) {
            KeySym syms[2] = {pair.first, pair.second};
            // Each spare keycode gets two keysyms, one per level, before any key is sent; the
            // XSync makes the server apply them first.
            XChangeKeyboardMapping(d_, code, 2, syms, 1);
        }
        XSync(d_, False);
        for (const auto& s : strokes_) {
            if (s.shift) XTestFakeKeyEvent(d_, shift_, True, CurrentTime);
            XTestFakeKeyEvent(d_, s.code, True, CurrentTime);
            XTestFakeKeyEvent(d_, s.code, False, CurrentTime);
            if (s.shift) XTestFakeKeyEvent(d_, shift_, False, CurrentTime);
        }
        XSync(d_, False);
        if (!bound_.empty()) {
            // The wait grows with the batch: 50 strokes wait 100 ms plus 50 × 2 ms, 200 ms in all,
            // before the keycodes are emptied again.
            std::this_thread::sleep_for(TYPING_SETTLE_BASE +
                                        TYPING_SETTLE_PER_KEY * static_cast<long>(strokes_.size()));
            for (const auto& [code, pair] : bound_) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(d_, code, 2, none, 1);
            }
            XSync(d_, False);
        }
        bound_.clear();
        strokes_.clear();
    }

    Display* d_;
    KeyboardMap map_;
    KeyCode shift_ = 0;
    std::vector<KeyCode> spare_;
    std::map<KeyCode, std::pair<KeySym, KeySym>> bound_;
    std::vector<Stroke> strokes_;
};

}  // namespace

std::expected<void, std::string> xtest_type_text(_XDisplay* display, std::string_view utf8) {
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor))
        return std::unexpected(std::string("the X server has no XTest extension"));
    // Locked only after the XTest check and held for the whole typing, so concurrent calls never
    // share spare keycodes.
    std::lock_guard lock(binding_mutex());
    return Typist(display).run(text_keysyms(utf8));
}

std::vector<KeySym> text_keysyms(std::string_view utf8) {
    const auto text = decode_utf8(utf8);
    std::vector<KeySym> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\r\n" skips its \r so it yields one Return; a lone \r still becomes Return through
        // keysym_for.
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') continue;
        if (is_control(text[i])) continue;
        out.push_back(keysym_for(text[i]));
    }
    return out;
}

SpareBinding spare_binding_for(KeySym sym) {
    KeySym lower = sym, upper = sym;
    XConvertCase(sym, &lower, &upper);
    // XConvertCase gives the keysym's case pair: XK_A gives a/A and needs Shift. A keysym with no
    // case, such as a digit, fills both levels alone and needs no Shift.
    if (lower == upper) return {sym, sym, false};
    return {lower, upper, sym == upper};
}

}  // namespace kivo::platform
