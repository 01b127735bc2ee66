#include "platform/linux/wayland_keymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kivo::platform {
namespace {

constexpr KeySymbol CONTROL_L = XKB_KEY_Control_L;
constexpr KeySymbol SHIFT_L = XKB_KEY_Shift_L;
constexpr std::size_t MODIFIER_KEYS = 2;  // Control_L and Shift_L head every keymap

struct ContextFree {
    void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct KeymapFree {
    void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};

std::string keysym_name(KeySymbol sym) {
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(static_cast<xkb_keysym_t>(sym), name.data(), name.size()) <= 0)
        return {};
    return name.data();
}

}  // namespace

std::optional<std::size_t> TypingKeymap::find(KeySymbol sym) const {
    auto it = std::find(keys.begin(), keys.end(), sym);
    if (it == keys.end()) return std::nullopt;
    return static_cast<std::size_t>(it - keys.begin());
}

std::expected<TypingKeymap, std::string> make_typing_keymap(const std::vector<KeySymbol>& syms) {
    TypingKeymap map;
    map.keys.push_back(CONTROL_L);
    map.keys.push_back(SHIFT_L);
    for (KeySymbol sym : syms)
        if (std::find(map.keys.begin(), map.keys.end(), sym) == map.keys.end())
            map.keys.push_back(sym);
    if (map.keys.size() > KEYMAP_MAX_KEYS)
        return std::unexpected(std::string("too many different characters for one keymap"));

    // Self-contained: nothing is included from the XKB data files, so the compositor compiles it
    // the same way whatever its installation holds.
    std::string keycodes, symbols;
    for (std::size_t i = 0; i < map.keys.size(); ++i) {
        const std::string name = keysym_name(map.keys[i]);
        if (name.empty())
            return std::unexpected("no keysym name for " + std::to_string(map.keys[i]));
        const std::string key = "<K" + std::to_string(i + 1) + ">";
        keycodes += "    " + key + " = " + std::to_string(TypingKeymap::code_of(i) + 8) + ";\n";
        // One level: a capital stays a capital without Shift, and Caps Lock changes nothing.
        symbols +=
            "    key " + key + " { type = \"ONE_LEVEL\", symbols[Group1] = [ " + name + " ] };\n";
    }
    map.text =
        "xkb_keymap {\n"
        "  xkb_keycodes \"kivo\" {\n    minimum = 8;\n    maximum = 255;\n" +
        keycodes +
        "  };\n"
        "  xkb_types \"kivo\" {\n"
        "    type \"ONE_LEVEL\" { modifiers = none; level_name[Level1] = \"Any\"; };\n"
        "  };\n"
        "  xkb_compatibility \"kivo\" {\n"
        "    interpret Control_L { action = SetMods(modifiers = Control); };\n"
        "    interpret Shift_L { action = SetMods(modifiers = Shift); };\n"
        "  };\n"
        "  xkb_symbols \"kivo\" {\n" +
        symbols +
        "    modifier_map Control { <K1> };\n"
        "    modifier_map Shift { <K2> };\n"
        "  };\n"
        "};\n";

    std::unique_ptr<xkb_context, ContextFree> context(
        xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_ENVIRONMENT_NAMES |
                                                       XKB_CONTEXT_NO_DEFAULT_INCLUDES)));
    if (!context) return std::unexpected(std::string("cannot make an XKB context"));
    std::unique_ptr<xkb_keymap, KeymapFree> compiled(xkb_keymap_new_from_string(
        context.get(), map.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!compiled) return std::unexpected(std::string("the typing keymap does not compile"));
    const xkb_mod_index_t control = xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_CTRL);
    if (control == XKB_MOD_INVALID)
        return std::unexpected(std::string("the keymap has no Control"));
    map.control_mask = 1U << control;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(compiled.get(), XKB_MOD_NAME_SHIFT);
    if (shift == XKB_MOD_INVALID) return std::unexpected(std::string("the keymap has no Shift"));
    map.shift_mask = 1U << shift;
    return map;
}

std::expected<std::vector<TypingBatch>, std::string> typing_batches(
    const std::vector<KeySymbol>& syms, std::size_t max_keys) {
    if (max_keys <= MODIFIER_KEYS)
        return std::unexpected(std::string("a keymap needs room for a key besides the modifiers"));
    std::vector<TypingBatch> batches;
    std::size_t at = 0;
    while (at < syms.size()) {
        // As many keysyms as fit: Control_L and Shift_L take two keys of each keymap.
        std::vector<KeySymbol> distinct;
        std::size_t end = at;
        for (; end < syms.size(); ++end) {
            const bool known =
                syms[end] == CONTROL_L || syms[end] == SHIFT_L ||
                std::find(distinct.begin(), distinct.end(), syms[end]) != distinct.end();
            if (!known) {
                if (distinct.size() + MODIFIER_KEYS >= max_keys) break;
                distinct.push_back(syms[end]);
            }
        }
        auto keymap = make_typing_keymap(distinct);
        if (!keymap) return std::unexpected(keymap.error());
        TypingBatch batch{std::move(*keymap), {}};
        for (std::size_t i = at; i < end; ++i)
            batch.presses.push_back(TypingKeymap::code_of(*batch.keymap.find(syms[i])));
        batches.push_back(std::move(batch));
        at = end;
    }
    return batches;
}

}  // namespace kivo::platform
