// What the capture does with each device buffer: down-mix, level, resample to 16 kHz, encode as
// 16-bit little-endian PCM and cut 100 ms frames, which go into a channel. Runs on the audio
// library's thread; apart from the bytes of a frame that leaves (one every 100 ms) and waking its
// reader it allocates nothing once warmed up.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "audio/resampler.hpp"
#include "audio/sample_format.hpp"
#include "kit/sync.hpp"

namespace kivo::audio {

// One audio frame: 16 kHz mono signed 16-bit little-endian.
using Frame = std::vector<std::uint8_t>;
// Takes one level, 0.0 to 1.0.
using LevelSink = std::function<void(float)>;

inline constexpr unsigned kCaptureRate = 16000;
inline constexpr std::size_t kFrameBytes = 3200;  // 1600 samples, 100 ms

struct CaptureState {
    Frame pending;               // encoded samples not yet cut into a frame
    std::vector<float> scratch;  // resampler output of the current buffer
    Resampler resampler;

    // The state for a device of `device_rate` Hz.
    static CaptureState for_device_rate(unsigned device_rate);
};

// Shared by the capture thread, the audio callback and the handle. The state stays empty until
// the capture thread fills it, just before the stream starts. `frames` is where whole frames go;
// the handle empties it when the capture stops, so that nothing is sent after the last frame
// however long the device takes to close.
struct CaptureShared {
    std::mutex mutex;
    std::optional<CaptureState> state;
    Sender<Frame> frames;
};

// Cuts every whole frame off the front of `pending` into `out` (appended in order).
void cut_frames(Frame& pending, std::vector<Frame>& out);

// The data callback of one capture stream. It owns its working memory (the mono buffer and the
// frames set aside), so it must only ever be called from one thread at a time. Frames and levels
// go out only while `shared->frames` is set.
class CaptureCallback {
  public:
    CaptureCallback(std::shared_ptr<CaptureShared> shared, SampleFormat format, unsigned channels,
                    LevelSink level);

    // Sizes the working memory for device buffers of up to `samples` interleaved samples, so
    // that such buffers need no allocation on the audio thread.
    void reserve(std::size_t samples);

    // One device buffer of n interleaved samples.
    void operator()(const void* data, std::size_t n);

  private:
    std::shared_ptr<CaptureShared> shared_;
    SampleFormat format_;
    unsigned channels_;
    LevelSink level_;
    std::vector<float> mono_;
    std::vector<Frame> ready_;
};

}  // namespace kivo::audio
