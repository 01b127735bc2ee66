#include "platform/linux/xdo_key_sender.hpp"

#include <clocale>
#include <cstdio>
#include <locale.h>

extern "C" {
#include <xdo.h>
}

#include "lib/utf8.hpp"

namespace kivo::platform {

namespace {

// libxdo decodes the text with mbsrtowcs, which follows the thread's LC_CTYPE. The process may run
// in the C locale, so the conversion runs under a UTF-8 locale set for this thread only.
class Utf8ThreadLocale {
public:
    Utf8ThreadLocale() {
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (utf8_) old_ = uselocale(utf8_);
    }
    ~Utf8ThreadLocale() {
        if (utf8_) {
            uselocale(old_);
            freelocale(utf8_);
        }
    }
    Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
    Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;
    bool ok() const { return utf8_ != nullptr; }

private:
    locale_t utf8_ = nullptr;
    locale_t old_ = nullptr;
};

// The keysym name libxdo's key sequences understand for one character.
std::string keysym_name(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'))
        return std::string(1, static_cast<char>(c));
    char buf[16];
    std::snprintf(buf, sizeof buf, "U%04X", static_cast<unsigned>(c));
    return buf;
}

class XdoKeySender final : public KeySender {
public:
    XdoKeySender(xdo_t* xdo, std::chrono::microseconds delay) : xdo_(xdo), delay_(delay) {}
    ~XdoKeySender() override { xdo_free(xdo_); }
    XdoKeySender(const XdoKeySender&) = delete;
    XdoKeySender& operator=(const XdoKeySender&) = delete;

    std::expected<void, std::string> key(Key key, KeyAction action) override {
        if (key.kind == Key::Kind::Character &&
            (key.character == 0 || key.character > 0x10FFFF ||
             (key.character >= 0xD800 && key.character <= 0xDFFF)))
            return std::unexpected(std::string("not a character key"));
        const std::string name =
            key.kind == Key::Kind::Control ? "Control_L" : keysym_name(key.character);
        const auto delay = static_cast<useconds_t>(delay_.count());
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
        if (rc != XDO_SUCCESS) return std::unexpected("could not send the key " + name);
        return {};
    }

    std::expected<void, std::string> type_text(std::string_view text) override {
        if (text.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("text contains a NUL character"));
        if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
        Utf8ThreadLocale locale;
        if (!locale.ok()) return std::unexpected(std::string("no UTF-8 locale for typing"));

        // libxdo types a line feed as the Linefeed keysym, which text widgets ignore, and a tab
        // through the same remapping as any other character: send the real keys instead.
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t stop = text.find_first_of("\r\n\t", start);
            if (stop == std::string_view::npos) stop = text.size();
            if (stop > start) {
                std::string run(text.substr(start, stop - start));
                if (xdo_enter_text_window(xdo_, CURRENTWINDOW, run.c_str(),
                                          static_cast<useconds_t>(delay_.count())) != XDO_SUCCESS)
                    return std::unexpected(std::string("could not type the text"));
            }
            if (stop == text.size()) break;
            const char c = text[stop];
            std::size_t next = stop + 1;
            if (c == '\r' && next < text.size() && text[next] == '\n') ++next;  // CR LF: one break
            const char* key = c == '\t' ? "Tab" : "Return";
            if (xdo_send_keysequence_window(xdo_, CURRENTWINDOW, key,
                                            static_cast<useconds_t>(delay_.count())) != XDO_SUCCESS)
                return std::unexpected(std::string("could not send the key ") + key);
            start = next;
        }
        return {};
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
