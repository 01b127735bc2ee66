// 16-bit little-endian PCM bytes from samples, as the speech services send and receive them.
#pragma once

#include <cstdint>
#include <vector>

namespace kivo::test {

inline std::vector<std::uint8_t> pcm_of(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (auto s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        out.push_back(static_cast<std::uint8_t>(u & 0xff));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

}  // namespace kivo::test
