// Standard base64 (RFC 4648 alphabet, "=" padding) for the relay's binary frames and body chunks,
// and base64url without padding for the JOSE texts of proof tokens.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::bridge {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Appends the encoding to `out` (one allocation for a whole relay call).
void base64_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Strict decoding: length a multiple of 4, only the standard alphabet, padding only at the end.
// Nothing for anything else.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view text);

}  // namespace kivo::bridge
