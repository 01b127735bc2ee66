/*
 * Sends keys, chords and text to the focused X window through libxdo. make_xdo_key_sender opens a
 * libxdo handle and hands it to an XdoKeySender, which owns it and frees it on destruction. Single
 * keys go through libxdo key sequences named by keysym_name. Text is checked, then typed by
 * xtest_type_text over the same Display connection, and modifier state and the copy chord are read
 * from that connection too.
 */
#include "platform/linux/xdo_key_sender.hpp"

#include <cstdio>

extern "C" {
#include <xdo.h>
}

#include "kit/utf8.hpp"
#include "platform/copy_chords.hpp"
#include "platform/linux/own_keys.hpp"
#include "platform/linux/x11_focus.hpp"
#include "platform/linux/xtest_typing.hpp"

namespace kivo::platform {

namespace {

// The keysym name libxdo's key sequences understand for one character.
std::string keysym_name(char32_t c) {
    // Only ASCII letters and digits are sent by name; everything else uses libxdo's Unicode form,
    // so '+' becomes "U002B" and é (U+00E9) becomes "U00E9". 16 bytes hold any form up to
    // "U10FFFF".
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return std::string(1, static_cast<char>(c));
    char buf[16];
    std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(c));
    return buf;
}

class XdoKeySender final : public KeySender {
  public:
    // Owns `xdo`: the destructor frees it, and copying is deleted so that it is never freed twice.
    XdoKeySender(xdo_t* xdo, std::chrono::microseconds delay) : xdo_(xdo), delay_(delay) {}
    ~XdoKeySender() override { xdo_free(xdo_); }
    XdoKeySender(const XdoKeySender&) = delete;
    XdoKeySender& operator=(const XdoKeySender&) = delete;

    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        // Rejects NUL, anything above U+10FFFF and the UTF-16 surrogate range, none of which
        // keysym_name could turn into a usable key.
        if (key.kind == SentKey::Kind::Character &&
            (key.character == 0 || key.character > 0x10FFFF ||
             (key.character >= 0xD800 && key.character <= 0xDFFF)))
            return std::unexpected(std::string("not a character key"));
        const std::string name = key.kind == SentKey::Kind::Control ? "Control_L"
                                 : key.kind == SentKey::Kind::Shift ? "Shift_L"
                                                                    : keysym_name(key.character);
        const auto delay = static_cast<useconds_t>(delay_.count());
        // The listener must know this Control for ours, not the user's.
        if (key.kind == SentKey::Kind::Control) {
            // A click is both a press and a release, so it registers both; a plain press or
            // release registers only its own half.
            if (action != KeyAction::Release) expect_own_key(Key::LeftCtrl, InputKind::Press);
            if (action != KeyAction::Press) expect_own_key(Key::LeftCtrl, InputKind::Release);
        }
        int rc = XDO_SUCCESS;
        switch (action) {
            case KeyAction::Press:
                rc = xdo_send_keysequence_window_down(xdo_, CURRENTWINDOW, name.c_str(), delay);
                break;
            case KeyAction::Release:
                rc = xdo_send_keysequence_window_up(xdo_, CURRENTWINDOW, name.c_str(), delay);
                break;
            case KeyAction::Click:
                rc = xdo_send_keysequence_window(xdo_, CURRENTWINDOW, name.c_str(), delay);
                break;
        }
        // Any libxdo failure becomes an error naming the keysym, such as "could not send the key
        // Control_L".
        if (rc != XDO_SUCCESS) return std::unexpected("could not send the key " + name);
        return {};
    }

    std::expected<void, std::string> type_text(std::string_view text) override {
        if (text.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("text contains a NUL character"));
        if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
        // libxdo's own text typing binds one spare keycode per character and takes it back right
        // after the key: a client still busy with earlier keys then misses characters, and capitals
        // outside ASCII arrive in lower case. Typing binds whole batches instead (xtest_typing).
        return xtest_type_text(xdo_->xdpy, text);
    }

    std::expected<bool, std::string> modifiers_held() override {
        return modifier_held(xdo_->xdpy);
    }

    CopyChord copy_chord() override {
        const Window focus = focused_window(xdo_->xdpy);
        // With no focused window, or no class readable for it, the default Ctrl+C chord is used.
        if (focus == None) return CopyChord::CtrlC;
        const auto c = window_class(xdo_->xdpy, focus);
        return c ? copy_chord_for_window_class(c->instance, c->class_name) : CopyChord::CtrlC;
    }

  private:
    xdo_t* xdo_;
    std::chrono::microseconds delay_;
};

}  // namespace

std::expected<std::unique_ptr<KeySender>, std::string> make_xdo_key_sender(
    std::chrono::microseconds key_delay) {
    xdo_t* xdo = xdo_new(nullptr);
    if (!xdo) return std::unexpected(std::string("cannot open the X display for key input"));
    return std::make_unique<XdoKeySender>(xdo, key_delay);
}

}  // namespace kivo::platform
