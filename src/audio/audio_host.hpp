// The port to the audio device library: the default devices, their preferred stream
// configuration, and streams opened with exactly that rate and channel count. The real one is on
// RtAudio (rtaudio_host.hpp); unit tests drive capture and playback through a fake.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/sample_format.hpp"

namespace kivo::audio {

using DeviceId = unsigned;

struct StreamConfig {
    unsigned rate = 0;      // Hz
    unsigned channels = 0;  // interleaved channels per frame
    SampleFormat format = SampleFormat::F32;
};

// Called on the library's own thread once per device buffer, with n interleaved samples of the
// stream's sample type.
using InputCallback = std::function<void(const void* samples, std::size_t n)>;
using OutputCallback = std::function<void(void* samples, std::size_t n)>;

// An open device stream. Dropping it closes it: once the destructor returns the callback is not
// called again, and the destructor returns within a short bound even when the device has stopped
// delivering data. Errors the library reports after the start are ignored.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
    virtual std::expected<void, std::string> start() = 0;
    // Frames per device buffer, as far as known (0 when the library does not say).
    virtual std::size_t buffer_frames() const = 0;
};

class AudioHost {
  public:
    virtual ~AudioHost() = default;

    virtual std::optional<DeviceId> default_input_device() = 0;
    virtual std::optional<DeviceId> default_output_device() = 0;

    // The device's preferred rate, its channel count and one of its native sample types.
    virtual std::expected<StreamConfig, std::string> input_config(DeviceId device) = 0;
    virtual std::expected<StreamConfig, std::string> output_config(DeviceId device) = 0;

    // Opens (does not start) a stream with exactly the given rate, channels and type.
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_input(
        DeviceId device, const StreamConfig& config, InputCallback callback) = 0;
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_output(
        DeviceId device, const StreamConfig& config, OutputCallback callback) = 0;
};

}  // namespace kivo::audio
