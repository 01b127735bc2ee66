// What the player does with incoming PCM and with each device buffer. Incoming 24 kHz 16-bit
// chunks (of any length, a sample may be split across two chunks) are decoded and resampled to the
// device rate on the caller's side, without the lock the audio callback needs; the result is
// handed over as one block, and the callback only walks the blocks and converts samples.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio/resampler.hpp"
#include "audio/sample_format.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

inline constexpr unsigned kPlaybackSourceRate = 24000;

using DrainedSender = OneShotSender<std::monostate>;

// The pushing side: what carries from one chunk to the next.
struct PcmDecoder {
    std::optional<std::uint8_t> odd_byte;  // first byte of a sample whose second byte is still due
    Resampler resampler;
};

// The queue the audio callback plays from.
struct PlayerState {
    // Mono samples at the device rate, in order. Blocks before `block` have been played; they are
    // freed by the next hand-over, so the callback never frees memory.
    std::deque<std::vector<float>> blocks;
    std::size_t block = 0;                 // the block being played
    std::size_t sample = 0;                // the next sample in it
    bool ended = false;                    // no more input will come
    std::optional<DrainedSender> drained;  // fired once when ended and the queue is empty

    // Samples still to play.
    std::size_t queued() const;
};

struct PlayerShared {
    std::mutex feed_mutex;  // one pusher at a time; never taken by the callback
    PcmDecoder decoder;
    std::mutex mutex;  // the callback's lock: the queue only
    PlayerState state;
};

// Decodes one chunk of 16-bit little-endian mono PCM (joining a byte left over from the previous
// chunk), resamples it and appends the result to `out`.
void decode_pcm(PcmDecoder& decoder, std::span<const std::uint8_t> chunk, std::vector<float>& out);

// Queues one block of samples and takes the played blocks out, for the caller to free after
// releasing the lock. Call with the lock held; moves, never copies, the samples.
std::vector<std::vector<float>> hand_over(PlayerState& st, std::vector<float> block);

// Fills one device buffer of n interleaved samples from the queue (silence when it runs dry) and
// fires `drained` once input has ended and the queue is empty. Call with the lock held.
void fill_output(PlayerState& st, SampleFormat format, unsigned channels, void* out, std::size_t n);

}  // namespace kivo::audio
