// Keymaps made for a typing: compiled the way a compositor compiles them, every pressed key must
// read as exactly the character asked for, with nothing held.
#include "platform/linux/wayland_keymap.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include "kit/utf8.hpp"

namespace kivo::platform {
namespace {

// What a client reads from the batches: the UTF-8 of each press, Return as "\n".
std::string read_back(const std::vector<TypingBatch>& batches) {
    std::string out;
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    for (const auto& batch : batches) {
        xkb_keymap* map = xkb_keymap_new_from_string(
            ctx, batch.keymap.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
        EXPECT_NE(map, nullptr);
        if (!map) break;
        xkb_state* state = xkb_state_new(map);
        for (std::uint32_t code : batch.presses) {
            const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, code + 8);
            if (sym == XKB_KEY_Return) {
                out += '\n';
            } else if (sym == XKB_KEY_Tab) {
                out += '\t';
            } else {
                const std::uint32_t cp = xkb_state_key_get_utf32(state, code + 8);
                EXPECT_NE(cp, 0u) << "key " << code;
                append_utf8(out, cp);
            }
        }
        xkb_state_unref(state);
        xkb_keymap_unref(map);
    }
    xkb_context_unref(ctx);
    return out;
}

TEST(WaylandKeymap, EveryCharacterReadsBackExactly) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"ascii", "Hello, World! 123 ~`{}|"},
        {"vietnamese precomposed", "Tiếng Việt có dấu: Đường phố Hà Nội, ỞỠỢ ừ"},
        {"vietnamese combining", "Vie\u0323\u0302t"},  // marks as their own code points
        {"emoji", "ok 👍🏽 🇻🇳 ✨"},
        {"line breaks and tabs", "one\ntwo\r\nthree\tfour"},
        {"capitals outside ASCII", "ÀÉÎ ĐƯƠ ΣΩ ЖЯ"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        auto batches = typing_batches(text_keysyms(text));
        ASSERT_TRUE(batches.has_value()) << batches.error();
        std::string expected = text;
        for (std::size_t at; (at = expected.find("\r\n")) != std::string::npos;)
            expected.erase(at, 1);
        EXPECT_EQ(read_back(*batches), expected);
    }
}

TEST(WaylandKeymap, ManyDistinctCharactersAreTypedInBatchesThatEachFitOneKeymap) {
    std::string text;
    for (char32_t c = U'一'; c < U'一' + 600; ++c) append_utf8(text, c);
    text += "一";  // a character of the first batch again, at the end
    auto batches = typing_batches(text_keysyms(text), 100);
    ASSERT_TRUE(batches.has_value()) << batches.error();
    EXPECT_EQ(batches->size(), 7u);  // 98 characters per keymap, Control and Shift take two keys
    for (const auto& b : *batches) EXPECT_LE(b.keymap.keys.size(), 100u);
    EXPECT_EQ(read_back(*batches), text);
}

TEST(WaylandKeymap, ControlAndShiftComeFirstAndAreModifiers) {
    auto map = make_typing_keymap({'v'});
    ASSERT_TRUE(map.has_value()) << map.error();
    ASSERT_EQ(map->keys.size(), 3u);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* km = xkb_keymap_new_from_string(ctx, map->text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                XKB_KEYMAP_COMPILE_NO_FLAGS);
    ASSERT_NE(km, nullptr);
    xkb_state* state = xkb_state_new(km);
    // What a client is told while Control and Shift are held, with the letter under them.
    xkb_state_update_mask(state, map->control_mask | map->shift_mask, 0, 0, 0, 0, 0);
    EXPECT_GT(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE), 0);
    EXPECT_GT(xkb_state_mod_name_is_active(state, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE), 0);
    EXPECT_NE(map->control_mask, map->shift_mask);
    EXPECT_EQ(xkb_state_key_get_one_sym(state, TypingKeymap::code_of(0) + 8), XKB_KEY_Control_L);
    EXPECT_EQ(xkb_state_key_get_one_sym(state, TypingKeymap::code_of(1) + 8), XKB_KEY_Shift_L);
    // One level: Shift does not turn the letter into a capital.
    EXPECT_EQ(xkb_state_key_get_one_sym(state, TypingKeymap::code_of(2) + 8), XKB_KEY_v);
    xkb_state_unref(state);
    xkb_keymap_unref(km);
    xkb_context_unref(ctx);
}

}  // namespace
}  // namespace kivo::platform
