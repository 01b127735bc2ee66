// UTF-8 validation, decoding, white space and trimming.
#include "kit/utf8.hpp"

#include <cstdint>

namespace kivo {

// Strict, unlike decode_at: the first ill-formed sequence makes the whole text invalid. The lead
// byte's high bits give the sequence length and its payload bits.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        auto c = static_cast<std::uint8_t>(text[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<std::uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length: each length has a smallest value it may carry, so C0 80,
        // which decodes to 0 in two bytes, is rejected as overlong.
        static constexpr std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// Lead bytes C0, C1 and F5 to FF are left out because they could start only overlong or
// out-of-range values; each reads as a one-byte U+FFFD.
DecodedChar decode_at(std::string_view text, std::size_t at) {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // Only the second byte's range is narrowed: E0 80 80 fails at once, since 80 is below A0,
        // giving U+FFFD with length 1.
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return {U'\uFFFD', 1};
    }
    std::size_t j = at + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        // The length counts the bytes consumed so far, so a valid but unfinished prefix becomes
        // one U+FFFD: E2 82 at the end of the text gives length 2.
        if (j >= text.size()) return {U'\uFFFD', j - at};
        const auto b = static_cast<unsigned char>(text[j]);
        if (b < lo || b > hi) return {U'\uFFFD', j - at};
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1};
}

DecodedChar decode_before(std::string_view text, std::size_t end) {
    // Steps back over at most three continuation bytes, the most a four-byte sequence holds, and
    // never past byte 0.
    std::size_t start = end - 1;
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80;
         ++k) {
        --start;
    }
    const DecodedChar d = decode_at(text, start);
    // Accepted only when the decode ends exactly at `end`; otherwise the last byte is a stray. For
    // "a\x82" with end 2, `start` reaches 0 and decodes 'a' of length 1, which falls short.
    if (start + d.length == end) return d;
    return {U'\uFFFD', 1};
}

// The byte count follows from the size of the value: U+00E9 becomes C3 A9 (0xC0 | 3, then 0x80 |
// 0x29).
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    // One code point per byte is the most the text can yield.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const DecodedChar d = decode_at(text, i);
        out += d.code_point;
        i += d.length;
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto b = static_cast<unsigned char>(text[i]);
        // ASCII bytes skip decode_at; an invalid subpart counts once because decode_at consumes it
        // whole.
        i += b < 0x80 ? 1 : decode_at(text, i).length;
    }
    return count;
}

bool is_word_char(char32_t c) {
    // ASCII is decided here, without the property table: letters and digits only, so '_' is not a
    // word character.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (is_alphabetic(c)) return true;
    // The combining marks: they continue the letter before them.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

std::string_view trim_leading_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const DecodedChar d = decode_at(text, begin);
        // U+FFFD from invalid bytes is not white space, so trimming stops there.
        if (!is_white_space(d.code_point)) break;
        begin += d.length;
    }
    return text.substr(begin);
}

std::string_view trim_white_space(std::string_view text) {
    text = trim_leading_white_space(text);
    std::size_t end = text.size();
    while (end > 0) {
        const DecodedChar d = decode_before(text, end);
        if (!is_white_space(d.code_point)) break;
        end -= d.length;
    }
    return text.substr(0, end);
}

std::u32string_view trim_leading_white_space(std::u32string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_white_space(text[begin])) ++begin;
    return text.substr(begin);
}

std::u32string_view trim_white_space(std::u32string_view text) {
    text = trim_leading_white_space(text);
    std::size_t end = text.size();
    while (end > 0 && is_white_space(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string_view trim_spaces_tabs(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    // All spaces and tabs, or empty: an empty view at the end of `text`, still pointing into it.
    if (begin == std::string_view::npos) return text.substr(text.size());
    const std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

}  // namespace kivo
