// The generated Unicode tables agree with ICU on every code point: the tables replace ICU in the
// program, and ICU is the reference they are held to (Linux only, where ICU is at hand).
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "kit/unicode.hpp"

namespace kivo {
namespace {

std::u32string icu_lower(char32_t c) {
    UChar in[2];
    int32_t in_length = 0;
    U16_APPEND_UNSAFE(in, in_length, c);
    UChar out[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = u_strToLower(out, 8, in, in_length, "", &status);
    std::u32string result;
    for (int32_t i = 0; i < length;) {
        UChar32 cp;
        U16_NEXT(out, i, length, cp);
        result += static_cast<char32_t>(cp);
    }
    return result;
}

TEST(UnicodeTables, AgreeWithIcuOnEveryCodePoint) {
    int differences = 0;
    for (char32_t c = 0; c <= 0x10FFFF && differences < 20; ++c) {
        const bool white = u_isUWhiteSpace(static_cast<UChar32>(c));
        const bool alpha = u_isUAlphabetic(static_cast<UChar32>(c));
        std::u32string lower;
        append_lower(lower, c);
        // A lone surrogate has no UTF-16 form of its own to lower-case.
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (is_white_space(c) != white || is_alphabetic(c) != alpha ||
            (!surrogate && lower != icu_lower(c))) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
            ++differences;
        }
    }
}

}  // namespace
}  // namespace kivo
