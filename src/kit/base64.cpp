/*
 * Encodes bytes as standard base64 with '=' padding, decodes it strictly, and derives an unpadded
 * URL-safe form from the standard encoder. Encoding writes into a string sized in advance, turning
 * each three bytes into four characters. Decoding maps each character through a 256-entry reverse
 * table and rejects bad lengths and foreign bytes. It then rebuilds the final one or two bytes
 * from the count of trailing '='.
 */
#include "kit/base64.hpp"

#include <array>

namespace kivo::bridge {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's 6-bit value in the standard alphabet, or 0xFF for a byte outside it.
constexpr std::array<std::uint8_t, 256> kValues = [] {
    std::array<std::uint8_t, 256> values{};
    // Filling with 0xFF first makes '=' and every byte outside the alphabet decode as invalid.
    values.fill(0xFF);
    for (std::uint8_t i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = i;
    return values;
}();

}  // namespace

void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    const std::size_t start = out.size();
    // Output length rounds up to whole groups of four: 5 bytes need (5+2)/3*4 = 8 characters.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* o = out.data() + start;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One leftover byte yields two characters and "==", two yield three characters and "=";
    // missing low bytes count as zero.
    if (const std::size_t rest = bytes.size() - i; rest != 0) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_encode_append(bytes, out);
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    // Only trailing '=' are counted; an '=' earlier falls outside the alphabet and fails at the
    // lookup below.
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    const std::size_t data = text.size() - pad;
    for (std::size_t i = 0; i < data; ++i) {
        const std::uint8_t v = kValues[static_cast<unsigned char>(text[i])];
        if (v == 0xFF) return std::nullopt;
        acc = (acc << 6) | v;
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            out.push_back(static_cast<std::uint8_t>(acc >> 8));
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    // The last group: two characters carry one byte, three carry two.
    if (pad == 2) {
        // 12 bits were collected; the top 8 are the byte and the low 4 are discarded.
        out.push_back(static_cast<std::uint8_t>(acc >> 4));
    } else if (pad == 1) {
        // 18 bits were collected; the bytes are bits 17–10 and 9–2, and the low 2 are discarded.
        out.push_back(static_cast<std::uint8_t>(acc >> 10));
        out.push_back(static_cast<std::uint8_t>(acc >> 2));
    }
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out = base64_encode(bytes);
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string base64url_encode(std::string_view text) {
    return base64url_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace kivo::bridge
