// The Unicode properties and case mapping from the generated tables. The same table of characters
// runs in the Linux and the Windows build, so both classify text alike.
#include "kit/unicode.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

struct Case {
    char32_t c;
    bool white_space;
    bool alphabetic;
    std::u32string lower;
};

TEST(Unicode, ClassifiesAndLowersLikeTheCharacterDatabase) {
    const Case cases[] = {
        {U' ', true, false, U" "},
        {U'\t', true, false, U"\t"},
        {0x85, true, false, U"\u0085"},     // next line
        {0xA0, true, false, U"\u00A0"},     // no-break space
        {0x1680, true, false, U"\u1680"},   // Ogham space mark
        {0x2028, true, false, U"\u2028"},   // line separator
        {0x3000, true, false, U"\u3000"},   // ideographic space
        {0x200B, false, false, U"\u200B"},  // zero width space: not white space
        {0xFEFF, false, false, U"\uFEFF"},  // byte order mark
        {U'A', false, true, U"a"},
        {U'z', false, true, U"z"},
        {U'7', false, false, U"7"},
        {0xAA, false, true, U"\u00AA"},         // feminine ordinal: a letter without case
        {0xC0, false, true, U"\u00E0"},         // À
        {0x1EAA, false, true, U"\u1EAB"},       // Ẫ: Vietnamese, stacked marks
        {0x0110, false, true, U"\u0111"},       // Đ
        {0x01AF, false, true, U"\u01B0"},       // Ư
        {0x0301, false, false, U"\u0301"},      // combining acute: not Alphabetic
        {0x0345, false, true, U"\u0345"},       // combining ypogegrammeni: Alphabetic
        {0x0130, false, true, U"i\u0307"},      // İ: the one unconditional full lower-case mapping
        {0x03A3, false, true, U"\u03C3"},       // Σ alone: σ, never ς
        {0x1E9E, false, true, U"\u00DF"},       // ẞ
        {0x2160, false, true, U"\u2170"},       // Roman numeral one: Alphabetic, has a lower case
        {0x4E2D, false, true, U"\u4E2D"},       // 中
        {0x10400, false, true, U"\U00010428"},  // Deseret capital long I
        {0x1F600, false, false, U"\U0001F600"},  // 😀
        {0xFFFD, false, false, U"\uFFFD"},
        {0x10FFFF, false, false, U"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c.c));
        EXPECT_EQ(is_white_space(c.c), c.white_space);
        EXPECT_EQ(is_alphabetic(c.c), c.alphabetic);
        std::u32string lower;
        append_lower(lower, c.c);
        EXPECT_EQ(lower, c.lower);
    }
}

}  // namespace
}  // namespace kivo
