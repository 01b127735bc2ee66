// The public point of a P-256 private scalar, d·G, for importing a known scalar into CNG: CNG takes
// a private key only together with its public point and has no call that derives one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kivo::platform {

struct P256Point {
    std::array<std::uint8_t, 32> x;  // big-endian
    std::array<std::uint8_t, 32> y;
};

// d·G for a big-endian scalar with 0 < d < n (the caller checks the range).
P256Point p256_public_point(std::span<const std::uint8_t, 32> d);

}  // namespace kivo::platform
