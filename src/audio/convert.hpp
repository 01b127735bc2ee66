// Sample conversions between device types and floats, the down-mix to mono, the loudness level
// and the 16-bit PCM encoding. Pure functions; none of them allocates, so they run on the audio
// library's real-time thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "audio/sample_format.hpp"

namespace kivo::audio {

// --- device sample -> float ---------------------------------------------------------------------

// A non-finite float would poison the low-pass filter's state for the rest of the capture (every
// later sample would come out as NaN), so it counts as silence.
inline float sample_to_float(float v) {
    return std::isfinite(v) ? v : 0.0f;
}
inline float sample_to_float(std::int16_t v) {
    return static_cast<float>(v) / 32768.0f;
}
// Unsigned 16-bit is offset binary: flipping the top bit gives the signed value.
inline float sample_to_float(std::uint16_t v) {
    return static_cast<float>(static_cast<std::int16_t>(v ^ 0x8000u)) / 32768.0f;
}
inline float sample_to_float(std::int32_t v) {
    return static_cast<float>(static_cast<double>(v) / 2147483648.0);
}

// --- float -> device sample ---------------------------------------------------------------------

inline float float_to_f32(float s) {
    return s;
}
inline std::int16_t float_to_i16(float s) {
    if (std::isnan(s)) return 0;
    return static_cast<std::int16_t>(std::clamp(s * 32768.0f, -32768.0f, 32767.0f));
}
inline std::uint16_t float_to_u16(float s) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(float_to_i16(s)) ^ 0x8000u);
}
inline std::int32_t float_to_i32(float s) {
    if (std::isnan(s)) return 0;
    double v = static_cast<double>(s) * 2147483648.0;
    if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// --- capture side -------------------------------------------------------------------------------

// Down-mixes n interleaved samples of an accepted type into ⌈n / channels⌉ mono floats written to
// `out` (which has room for them). Each mono sample is the sum of its frame divided by the channel
// count, also for a short last frame. A channel count of 0 counts as 1. Returns the mono count.
std::size_t downmix(SampleFormat format, const void* data, std::size_t n, unsigned channels,
                    float* out);

// Loudness of one buffer for the level dot: the fourth root of the mean square, times 2.4, capped
// at 1.0. An empty buffer is silent.
float level_of(std::span<const float> mono);

// The capture's 16-bit sample: clamp to ±1.0, scale by 32767, truncate toward zero.
inline std::int16_t to_pcm16(float s) {
    if (std::isnan(s)) return 0;
    float v = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

// --- playback side ------------------------------------------------------------------------------

// Fills n interleaved samples of an accepted type at `out`: for each frame of `channels` samples
// (a short last frame included) it takes one float from next() and writes it to every channel.
template <typename Next>
void write_frames(SampleFormat format, void* out, std::size_t n, unsigned channels, Next&& next) {
    const std::size_t c = channels == 0 ? 1 : channels;
    auto fill = [&](auto* dst, auto convert) {
        for (std::size_t i = 0; i < n; i += c) {
            auto v = convert(next());
            const std::size_t end = std::min(n, i + c);
            for (std::size_t k = i; k < end; ++k) dst[k] = v;
        }
    };
    switch (format) {
        case SampleFormat::F32:
            fill(static_cast<float*>(out), float_to_f32);
            break;
        case SampleFormat::I16:
            fill(static_cast<std::int16_t*>(out), float_to_i16);
            break;
        case SampleFormat::U16:
            fill(static_cast<std::uint16_t*>(out), float_to_u16);
            break;
        case SampleFormat::I32:
            fill(static_cast<std::int32_t*>(out), float_to_i32);
            break;
        default:
            break;  // refused before any stream is opened
    }
}

}  // namespace kivo::audio
