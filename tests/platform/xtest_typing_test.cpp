// What the X typing sends for a text: which keysyms, and how a spare keycode is bound for one.
#include "platform/linux/xtest_typing.hpp"

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace kivo::platform {
namespace {

TEST(XTestTyping, TextBecomesKeysyms) {
    struct Case {
        std::string text;
        std::vector<KeySymbol> keysyms;
    };
    const Case cases[] = {
        {"aZ 1", {'a', 'Z', ' ', '1'}},
        // Latin-1 letters keep their legacy keysyms; the rest use the Unicode range.
        {"àÊ", {XK_agrave, XK_Ecircumflex}},
        {"ệ✓🙂", {0x1001EC7, 0x1002713, 0x101F642}},
        {"e\xCC\x81", {'e', 0x1000301}},  // a combining accent is a key of its own
        {"a\nb\r\nc\rd\te", {'a', XK_Return, 'b', XK_Return, 'c', XK_Return, 'd', XK_Tab, 'e'}},
        // Escape, bell, DEL and a C1 control never become keys.
        {"x\x1b[1m\x07\x7f\xC2\x9By", {'x', '[', '1', 'm', 'y'}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(text_keysyms(c.text), c.keysyms);
    }
}

TEST(XTestTyping, CapitalsAreBoundWithTheirLowerCaseAndTypedWithShift) {
    struct Case {
        KeySymbol sym;
        KeySymbol level1, level2;
        bool shift;
    };
    const Case cases[] = {
        {XK_Ecircumflex, XK_ecircumflex, XK_Ecircumflex, true},
        {XK_ecircumflex, XK_ecircumflex, XK_Ecircumflex, false},
        {0x1001EAE, 0x1001EAF, 0x1001EAE, true},  // Ắ
        {0x1002713, 0x1002713, 0x1002713, false},  // ✓ has no case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sym);
        auto b = spare_binding_for(c.sym);
        EXPECT_EQ(b.level1, c.level1);
        EXPECT_EQ(b.level2, c.level2);
        EXPECT_EQ(b.shift, c.shift);
    }
}

}  // namespace
}  // namespace kivo::platform
