// Keymaps made for one typing: every keysym the text needs gets a key of its own on a single level,
// so the focused client reads exactly that character whatever the user's own layout is. Control
// and Shift are always the first two keys, for chords. A text with more distinct characters than
// one keymap holds is typed in batches, each with its own keymap.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/xtest_typing.hpp"

namespace kivo::platform {

// Keys per keymap: the X keycode range (8 to 255) that XWayland clients can still read.
inline constexpr std::size_t KEYMAP_MAX_KEYS = 240;

struct TypingKeymap {
    std::string text;                // the keymap in XKB's text format
    std::vector<KeySymbol> keys;     // key i carries keys[i]; keys[0] is Control_L, keys[1] Shift_L
    std::uint32_t control_mask = 0;  // the Control modifier's bit in this keymap
    std::uint32_t shift_mask = 0;    // the Shift modifier's bit

    // The evdev key code (XKB keycode - 8) of key i.
    static std::uint32_t code_of(std::size_t i) { return static_cast<std::uint32_t>(i) + 1; }
    // The key index carrying `sym`, if any.
    std::optional<std::size_t> find(KeySymbol sym) const;
};

// A keymap with Control_L, Shift_L and then `syms` (duplicates dropped, at most
// KEYMAP_MAX_KEYS - 2),
// checked by compiling it. The error says why it could not be made.
std::expected<TypingKeymap, std::string> make_typing_keymap(const std::vector<KeySymbol>& syms);

struct TypingBatch {
    TypingKeymap keymap;
    std::vector<std::uint32_t> presses;  // evdev key codes, each pressed and released in order
};

// The whole sequence of keysyms cut into batches that each fit one keymap.
std::expected<std::vector<TypingBatch>, std::string> typing_batches(
    const std::vector<KeySymbol>& syms, std::size_t max_keys = KEYMAP_MAX_KEYS);

}  // namespace kivo::platform
