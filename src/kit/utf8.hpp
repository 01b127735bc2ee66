// UTF-8 and code points: validation, decoding, Unicode white space and trimming. Text from other
// programs' selections is decoded leniently: invalid byte sequences read as U+FFFD (one per maximal
// bad subpart) and are never rejected, so such text never makes us fail.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/unicode.hpp"

namespace kivo {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

struct DecodedChar {
    char32_t code_point;  // U+FFFD for an invalid sequence
    std::size_t length;   // bytes consumed, at least 1
};

// Decodes the character starting at byte `at` (at < text.size()).
DecodedChar decode_at(std::string_view text, std::size_t at);
// Decodes the character that ends just before byte `end` (end > 0).
DecodedChar decode_before(std::string_view text, std::size_t end);

void append_utf8(std::string& out, char32_t code_point);
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);

// Number of code points (an invalid subpart counts as one).
std::size_t code_points(std::string_view text);

// Part of a word: a letter (the Alphabetic property), an ASCII digit, or a combining mark.
bool is_word_char(char32_t c);

// Trims Unicode white space at both ends; the view points into `text`.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_leading_white_space(std::string_view text);
std::u32string_view trim_white_space(std::u32string_view text);
std::u32string_view trim_leading_white_space(std::u32string_view text);

// Trims spaces and tabs only.
std::string_view trim_spaces_tabs(std::string_view text);

}  // namespace kivo
