// Streaming decoder of the deliver_text arguments.
#include "grok/realtime_arguments.hpp"

#include "kit/utf8.hpp"

namespace kivo::grok {
namespace {

constexpr std::string_view KEY = "\"text\"";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code point of the four hex digits at `at`, or nothing when they have not all arrived, are
// not hex digits, or name a surrogate (a pair is left to the final parse).
std::optional<char32_t> unicode_escape(std::string_view buffer, std::size_t at) {
    if (buffer.size() - at < 4) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_value(buffer[at + i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<char32_t>(digit);
    }
    if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> partial_arguments_text(std::string_view buffer) {
    const std::size_t key = buffer.find(KEY);
    if (key == std::string_view::npos) return std::nullopt;
    std::size_t i = key + KEY.size();
    while (i < buffer.size() && (buffer[i] == ' ' || buffer[i] == '\n' || buffer[i] == ':')) ++i;
    if (i >= buffer.size() || buffer[i] != '"') return std::nullopt;
    ++i;

    std::string text;
    while (i < buffer.size()) {
        const char c = buffer[i];
        if (c == '"') break;
        if (c != '\\') {
            text += c;
            ++i;
            continue;
        }
        if (i + 1 >= buffer.size()) break;
        const char e = buffer[i + 1];
        if (e == 'u') {
            const auto cp = unicode_escape(buffer, i + 2);
            if (!cp) break;
            append_utf8(text, *cp);
            i += 6;
            continue;
        }
        switch (e) {
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            default:
                text += e;
                break;  // \" \\ \/ and anything else: the character itself
        }
        i += 2;
    }
    return text;
}

}  // namespace kivo::grok
