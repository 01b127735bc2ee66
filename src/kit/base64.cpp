#include "kit/base64.hpp"

#include <openssl/evp.h>

#include <limits>

namespace kivo::bridge {

void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t start = out.size();
    std::size_t len = (bytes.size() + 2) / 3 * 4;
    out.resize(start + len + 1);  // EVP_EncodeBlock writes a terminating NUL
    // EVP_EncodeBlock takes an int length; feed it in slices that keep whole 3-byte groups.
    constexpr std::size_t SLICE = 3 * (1 << 20);
    std::size_t written = 0;
    for (std::size_t i = 0; i < bytes.size(); i += SLICE) {
        std::size_t n = std::min(SLICE, bytes.size() - i);
        written += static_cast<std::size_t>(
            EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start + written),
                            bytes.data() + i, static_cast<int>(n)));
    }
    out.resize(start + written);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    base64_encode_append(bytes, out);
    return out;
}

namespace {

bool is_alphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
    for (std::size_t i = 0; i < text.size() - pad; ++i)
        if (!is_alphabet(text[i])) return std::nullopt;
    // EVP_DecodeBlock takes the padding as zero bits and counts them; take them off again.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    if (text.empty()) return out;
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0 || static_cast<std::size_t>(n) != out.size()) return std::nullopt;
    out.resize(out.size() - pad);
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
