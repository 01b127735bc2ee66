// Decoding, resampling and queueing of playback PCM, and the filling of device buffers.
#include "audio/playback_pipeline.hpp"

#include <array>

#include "audio/convert.hpp"

namespace kivo::audio {

namespace {

float decode(std::uint8_t lo, std::uint8_t hi) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    return static_cast<float>(v) / 32768.0f;
}

}  // namespace

void feed_pcm(PlayerState& st, std::span<const std::uint8_t> chunk) {
    auto push = [&](float s) { st.queue.push_back(s); };
    // Decoded in small blocks so a large chunk needs no buffer of its own size.
    std::array<float, 256> block;
    std::size_t used = 0;
    auto flush = [&] {
        st.resampler.run(std::span<const float>(block.data(), used), push);
        used = 0;
    };
    std::size_t i = 0;
    if (st.odd_byte && !chunk.empty()) {
        block[used++] = decode(*st.odd_byte, chunk[0]);
        st.odd_byte.reset();
        i = 1;
    }
    for (; i + 1 < chunk.size(); i += 2) {
        block[used++] = decode(chunk[i], chunk[i + 1]);
        if (used == block.size()) flush();
    }
    flush();
    if (i < chunk.size()) st.odd_byte = chunk[i];
}

void fill_output(PlayerState& st, SampleFormat format, unsigned channels, void* out,
                 std::size_t n) {
    write_frames(format, out, n, channels, [&] {
        if (st.queue.empty()) return 0.0f;  // an under-run plays silence
        const float s = st.queue.front();
        st.queue.pop_front();
        return s;
    });
    if (st.ended && st.queue.empty() && st.drained) {
        auto drained = std::move(*st.drained);
        st.drained.reset();
        drained.send(std::monostate{});
    }
}

}  // namespace kivo::audio
