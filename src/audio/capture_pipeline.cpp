// Processing of one capture buffer, from device samples to 100 ms frames.
#include "audio/capture_pipeline.hpp"

#include <algorithm>
#include <span>

#include "audio/convert.hpp"

namespace kivo::audio {

// Reserves room for two whole frames so that leftover bytes plus one buffer's output usually fit
// without growing. A 48000 Hz device gets step 3.0 and filter coefficient 1/3.
CaptureState CaptureState::for_device_rate(unsigned device_rate) {
    CaptureState st;
    st.pending.reserve(2 * kFrameBytes);
    st.resampler = Resampler::between(device_rate, kCaptureRate);
    return st;
}

void cut_frames(Frame& pending, std::vector<Frame>& out) {
    std::size_t taken = 0;
    // Cuts frames by advancing an offset and erases once at the end, so the remaining bytes move
    // only once. For example, 7000 pending bytes give two frames and leave 600 bytes at the front.
    while (pending.size() - taken >= kFrameBytes) {
        auto first = pending.begin() + static_cast<std::ptrdiff_t>(taken);
        out.emplace_back(first, first + kFrameBytes);
        taken += kFrameBytes;
    }
    // With no whole frame available, `pending` is left untouched.
    if (taken > 0)
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

// A channel count of 0 is stored as 1, so the ceiling divisions below never divide by zero.
CaptureCallback::CaptureCallback(std::shared_ptr<CaptureShared> shared, SampleFormat format,
                                 unsigned channels, LevelSink level)
    : shared_(std::move(shared)),
      format_(format),
      channels_(channels == 0 ? 1 : channels),
      level_(std::move(level)) {
    ready_.reserve(4);
}

void CaptureCallback::reserve(std::size_t samples) {
    // Rounds up, so a short last frame still gets a slot: 441 interleaved samples over 2 channels
    // need 221 mono floats.
    const std::size_t mono = (samples + channels_ - 1) / channels_;
    if (mono_.size() < mono) mono_.resize(mono);
    std::lock_guard lock(shared_->mutex);
    // Until the capture thread fills the state, only the mono buffer can be sized.
    if (!shared_->state) return;
    auto& st = *shared_->state;
    st.scratch.reserve(st.resampler.max_output(mono));
    // Each resampled float becomes 2 bytes. `pending` must hold a partial frame (under
    // kFrameBytes) plus one buffer's bytes: at 48000 Hz, 960 mono samples give at most 322
    // outputs, 644 bytes, so at least 3844.
    const std::size_t bytes = 2 * st.scratch.capacity();
    st.pending.reserve(std::max(st.pending.capacity(), kFrameBytes + bytes));
    // Room for every frame one buffer can complete.
    ready_.reserve(std::max<std::size_t>(ready_.capacity(), bytes / kFrameBytes + 1));
}

void CaptureCallback::operator()(const void* data, std::size_t n) {
    const std::size_t mono_count = (n + channels_ - 1) / channels_;
    if (mono_.size() < mono_count)
        mono_.resize(mono_count);  // only for a buffer larger than any before
    // The returned count is used from here on; for formats that are not accepted it is 0.
    const std::size_t m = downmix(format_, data, n, channels_, mono_.data());
    const std::span<const float> mono(mono_.data(), m);

    {
        // The frames are handed over under the lock, so that once the handle has emptied
        // `frames` (and sent the remainder) no frame can follow.
        std::lock_guard lock(shared_->mutex);
        // Once the handle has emptied `frames`, the callback returns before computing the level,
        // so levels stop along with frames.
        if (!shared_->frames) return;
        // Before the state exists, nothing is encoded, but the level below still goes out.
        if (shared_->state) {
            auto& st = *shared_->state;
            st.scratch.clear();
            st.resampler.run(mono, [&](float s) { st.scratch.push_back(s); });
            for (float s : st.scratch) {
                // The int16 is reinterpreted as uint16 to split it into bytes, low byte first
                // (little-endian): -1 becomes 0xffff, written as ff ff.
                const auto v = static_cast<std::uint16_t>(to_pcm16(s));
                st.pending.push_back(static_cast<std::uint8_t>(v & 0xff));
                st.pending.push_back(static_cast<std::uint8_t>(v >> 8));
            }
            cut_frames(st.pending, ready_);
            // Frames are moved into the channel; clear() then drops the emptied entries but keeps
            // the capacity.
            for (auto& frame : ready_) shared_->frames.send(std::move(frame));
            ready_.clear();
        }
    }

    // The level is computed outside the lock, from the same mono samples.
    if (level_) level_(level_of(mono));
}

}  // namespace kivo::audio
