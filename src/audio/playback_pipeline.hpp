// What the player does with incoming PCM and with each device buffer. Incoming 24 kHz 16-bit
// chunks (of any length, a sample may be split across two chunks) are resampled to the device rate
// on the caller's side; the audio callback only pops samples and converts them.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "audio/resampler.hpp"
#include "audio/sample_format.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

inline constexpr unsigned kPlaybackSourceRate = 24000;

using DrainedSender = OneShotSender<std::monostate>;

struct PlayerState {
    std::deque<float> queue;               // mono samples at the device rate, waiting to be played
    std::optional<std::uint8_t> odd_byte;  // first byte of a sample whose second byte is still due
    bool ended = false;                    // no more input will come
    std::optional<DrainedSender> drained;  // fired once when ended and the queue is empty
    Resampler resampler;
};

struct PlayerShared {
    std::mutex mutex;
    PlayerState state;
};

// Appends one chunk of 16-bit little-endian mono PCM: decodes it (joining a byte left over from
// the previous chunk), resamples it and queues the result. Call with the lock held.
void feed_pcm(PlayerState& st, std::span<const std::uint8_t> chunk);

// Fills one device buffer of n interleaved samples from the queue (silence when it runs dry) and
// fires `drained` once input has ended and the queue is empty. Call with the lock held.
void fill_output(PlayerState& st, SampleFormat format, unsigned channels, void* out, std::size_t n);

}  // namespace kivo::audio
