#include "platform/linux/wayland_key_sender.hpp"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <cstring>

#include "kit/utf8.hpp"
#include "platform/linux/wayland_connection.hpp"
#include "platform/linux/wayland_keymap.hpp"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace kivo::platform {
namespace {

constexpr std::uint32_t KEY_RELEASED = 0;  // wl_keyboard key states
constexpr std::uint32_t KEY_PRESSED = 1;

std::uint32_t now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1'000'000);
}

// The keysym of a key the sender is asked to work: Control, Shift, or a character's key.
KeySymbol keysym_for(SentKey key) {
    if (key.kind == SentKey::Kind::Control) return XKB_KEY_Control_L;
    if (key.kind == SentKey::Kind::Shift) return XKB_KEY_Shift_L;
    return xkb_utf32_to_keysym(static_cast<std::uint32_t>(key.character));
}

class WaylandKeySender final : public KeySender {
  public:
    WaylandKeySender(std::unique_ptr<WaylandConnection> connection,
                     zwp_virtual_keyboard_v1* keyboard,
                     std::shared_ptr<const HeldModifiers> modifiers)
        : connection_(std::move(connection)),
          keyboard_(keyboard),
          modifiers_(std::move(modifiers)) {}

    ~WaylandKeySender() override {
        // Whatever is still held goes up before the keyboard does.
        if (shift_down_) press(1, false);
        if (control_down_) press(0, false);
        zwp_virtual_keyboard_v1_destroy(keyboard_);
        (void)connection_->roundtrip();
    }

    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        const KeySymbol sym = keysym_for(key);
        if (sym == XKB_KEY_NoSymbol)
            return std::unexpected(std::string("no key for that character"));
        if (!keymap_ || !keymap_->find(sym)) {
            // The letters come with the first keymap, so a chord never changes keymaps while
            // Control is held: the compositor drops the held modifiers with the old keymap.
            std::vector<KeySymbol> syms;
            if (keymap_)
                syms.assign(keymap_->keys.begin() + 2, keymap_->keys.end());
            else
                for (KeySymbol letter = XKB_KEY_a; letter <= XKB_KEY_z; ++letter)
                    syms.push_back(letter);
            syms.push_back(sym);
            auto map = make_typing_keymap(syms);
            if (!map) return std::unexpected(map.error());
            if (auto r = use_keymap(std::move(*map)); !r) return r;
        }
        const std::size_t index = *keymap_->find(sym);
        if (action != KeyAction::Release) press(index, true);
        if (action != KeyAction::Press) press(index, false);
        return connection_->roundtrip();
    }

    // The virtual keyboard cannot see the user's keys; the evdev listener can.
    std::expected<bool, std::string> modifiers_held() override {
        if (!modifiers_)
            return std::unexpected(std::string("the modifier state is not known on Wayland"));
        return modifiers_->any();
    }
    // Nothing tells a background client which window has the focus on Wayland.
    CopyChord copy_chord() override { return CopyChord::CtrlC; }

    std::expected<void, std::string> type_text(std::string_view text) override {
        if (text.find('\0') != std::string_view::npos)
            return std::unexpected(std::string("text contains a NUL character"));
        if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
        auto batches = typing_batches(text_keysyms(text));
        if (!batches) return std::unexpected(batches.error());
        for (auto& batch : *batches) {
            auto presses = std::move(batch.presses);
            if (auto r = use_keymap(std::move(batch.keymap)); !r) return r;
            for (std::uint32_t code : presses) {
                send_key(code, KEY_PRESSED);
                send_key(code, KEY_RELEASED);
            }
            // Each batch is handled before the next keymap replaces this one.
            if (auto r = connection_->roundtrip(); !r) return r;
        }
        return {};
    }

  private:
    std::expected<void, std::string> use_keymap(TypingKeymap map) {
        const int fd = ::memfd_create("kivo-keymap", MFD_CLOEXEC);
        if (fd < 0)
            return std::unexpected("cannot make the keymap file: " +
                                   std::string(std::strerror(errno)));
        // The compositor reads the text with its final NUL.
        const std::size_t size = map.text.size() + 1;
        bool written = true;
        for (std::size_t at = 0; at < size && written;) {
            const ssize_t n = ::write(fd, map.text.c_str() + at, size - at);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            if (written) at += static_cast<std::size_t>(n);
        }
        if (!written) {
            ::close(fd);
            return std::unexpected(std::string("cannot write the keymap file"));
        }
        zwp_virtual_keyboard_v1_keymap(keyboard_, XKB_KEYMAP_FORMAT_TEXT_V1, fd,
                                       static_cast<std::uint32_t>(size));
        ::close(fd);
        keymap_ = std::move(map);
        send_modifiers();
        return {};
    }

    void press(std::size_t index, bool down) {
        send_key(TypingKeymap::code_of(index), down ? KEY_PRESSED : KEY_RELEASED);
        if (index <= 1) {
            (index == 0 ? control_down_ : shift_down_) = down;
            // The compositor leaves the modifier state to the virtual keyboard's owner.
            send_modifiers();
        }
    }

    void send_key(std::uint32_t code, std::uint32_t state) {
        zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code, state);
    }

    void send_modifiers() {
        std::uint32_t mods = 0;
        if (keymap_ && control_down_) mods |= keymap_->control_mask;
        if (keymap_ && shift_down_) mods |= keymap_->shift_mask;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, mods, 0, 0, 0);
    }

    std::unique_ptr<WaylandConnection> connection_;
    zwp_virtual_keyboard_v1* keyboard_;
    std::optional<TypingKeymap> keymap_;
    bool control_down_ = false;
    bool shift_down_ = false;
    std::shared_ptr<const HeldModifiers> modifiers_;
};

}  // namespace

std::expected<std::unique_ptr<KeySender>, std::string> make_wayland_key_sender(
    std::shared_ptr<const HeldModifiers> modifiers) {
    auto connection = WaylandConnection::connect();
    if (!connection) return std::unexpected(connection.error());
    auto& c = **connection;
    if (!c.seat()) return std::unexpected(std::string("the compositor has no seat"));
    if (!c.virtual_keyboards())
        return std::unexpected(std::string("the compositor offers no virtual keyboard"));
    zwp_virtual_keyboard_v1* keyboard =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(c.virtual_keyboards(), c.seat());
    return std::make_unique<WaylandKeySender>(std::move(*connection), keyboard,
                                              std::move(modifiers));
}

}  // namespace kivo::platform
