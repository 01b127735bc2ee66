// Decoding, resampling and queueing of playback PCM, and the filling of device buffers.
#include "audio/playback_pipeline.hpp"

#include <array>

#include "audio/convert.hpp"

namespace kivo::audio {

namespace {

float decode(std::uint8_t lo, std::uint8_t hi) {
    // The two bytes form an unsigned 16-bit value, which is read as two's complement: lo 0x00 and
    // hi 0x80 give -32768, that is -1.0.
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
    return static_cast<float>(v) / 32768.0f;
}

}  // namespace

std::size_t PlayerState::queued() const {
    std::size_t n = 0;
    for (std::size_t b = block; b < blocks.size(); ++b) n += blocks[b].size();
    // Sums the current and later blocks, minus what has already been played of the current one.
    // Blocks of 100 and 50 with block 0 and sample 30 give 120.
    return n - sample;
}

void decode_pcm(PcmDecoder& decoder, std::span<const std::uint8_t> chunk, std::vector<float>& out) {
    // A chunk yields at most size/2 + 1 samples, counting a joined odd byte.
    out.reserve(out.size() + decoder.resampler.max_output(chunk.size() / 2 + 1));
    auto push = [&](float s) { out.push_back(s); };
    // Decoded in small blocks so a large chunk needs no buffer of its own size.
    std::array<float, 256> decoded;
    std::size_t used = 0;
    auto flush = [&] {
        decoder.resampler.run(std::span<const float>(decoded.data(), used), push);
        used = 0;
    };
    std::size_t i = 0;
    // A byte left over from the previous chunk is the low byte, and this chunk's first byte
    // completes it.
    if (decoder.odd_byte && !chunk.empty()) {
        decoded[used++] = decode(*decoder.odd_byte, chunk[0]);
        decoder.odd_byte.reset();
        i = 1;
    }
    for (; i + 1 < chunk.size(); i += 2) {
        decoded[used++] = decode(chunk[i], chunk[i + 1]);
        // Flushes each full block of 256 so the fixed array never overflows.
        if (used == decoded.size()) flush();
    }
    // Sends the remainder; with nothing pending, the run is empty.
    flush();
    // With an odd number of bytes left, the last one waits for the next chunk.
    if (i < chunk.size()) decoder.odd_byte = chunk[i];
}

std::vector<std::vector<float>> hand_over(PlayerState& st, std::vector<float> block) {
    std::vector<std::vector<float>> played;
    // Moves the played blocks out from the front, which leaves `block` at 0 pointing at the same
    // block as before.
    for (; st.block > 0; --st.block) {
        played.push_back(std::move(st.blocks.front()));
        st.blocks.pop_front();
    }
    // Empty blocks are not queued.
    if (!block.empty()) st.blocks.push_back(std::move(block));
    return played;
}

void fill_output(PlayerState& st, SampleFormat format, unsigned channels, void* out,
                 std::size_t n) {
    write_frames(format, out, n, channels, [&] {
        // Skips exhausted and empty blocks, restarting at sample 0 of the next.
        while (st.block < st.blocks.size() && st.sample == st.blocks[st.block].size()) {
            ++st.block;
            st.sample = 0;
        }
        // The position is kept, so a block handed over later plays from the right place.
        if (st.block == st.blocks.size()) return 0.0f;  // an under-run plays silence
        return st.blocks[st.block][st.sample++];
    });
    // Moving the sender out and resetting it makes `drained` fire at most once.
    if (st.ended && st.drained && st.queued() == 0) {
        auto drained = std::move(*st.drained);
        st.drained.reset();
        drained.send(std::monostate{});
    }
}

}  // namespace kivo::audio
