// Down-mix and level of a capture buffer.
#include "audio/convert.hpp"

namespace kivo::audio {

namespace {

// Averages each group of c interleaved samples, dividing a short last group by the full c as well:
// n=5, c=2 gives (s0+s1)/2, (s2+s3)/2 and s4/2, and returns 3.
template <typename T>
std::size_t downmix_as(const T* in, std::size_t n, std::size_t c, float* out) {
    const float divisor = static_cast<float>(c);
    std::size_t m = 0;
    for (std::size_t i = 0; i < n; i += c) {
        const std::size_t end = std::min(n, i + c);
        float sum = 0.0f;
        for (std::size_t k = i; k < end; ++k) sum += sample_to_float(in[k]);
        out[m++] = sum / divisor;
    }
    return m;
}

}  // namespace

std::size_t downmix(SampleFormat format, const void* data, std::size_t n, unsigned channels,
                    float* out) {
    // Treating 0 as 1 keeps the loop advancing.
    const std::size_t c = channels == 0 ? 1 : channels;
    switch (format) {
        case SampleFormat::F32:
            return downmix_as(static_cast<const float*>(data), n, c, out);
        case SampleFormat::I16:
            return downmix_as(static_cast<const std::int16_t*>(data), n, c, out);
        case SampleFormat::U16:
            return downmix_as(static_cast<const std::uint16_t*>(data), n, c, out);
        case SampleFormat::I32:
            return downmix_as(static_cast<const std::int32_t*>(data), n, c, out);
        default:
            // Nothing is written and no mono samples are reported.
            return 0;  // refused before any stream is opened
    }
}

float level_of(std::span<const float> mono) {
    // An empty buffer returns 0 instead of dividing by a zero count.
    if (mono.empty()) return 0.0f;
    double sum = 0.0;
    for (float s : mono) sum += static_cast<double>(s) * s;
    const double mean = sum / static_cast<double>(mono.size());
    // An RMS of 0.01 (mean square 0.0001) gives 0.1 × 2.4 = 0.24. A full-scale sine (mean square
    // 0.5) gives about 2.02, which is capped to 1.0.
    return static_cast<float>(std::min(std::sqrt(std::sqrt(mean)) * 2.4, 1.0));
}

}  // namespace kivo::audio
