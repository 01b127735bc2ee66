// The port to the audio device library: the default devices, their preferred stream
// configuration, and streams opened with exactly that rate and channel count. The real ones are on
// RtAudio on Linux (platform/linux/rtaudio_host.hpp) and on WASAPI on Windows
// (platform/windows/wasapi_host.hpp); unit tests drive capture and playback through a fake.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/sample_format.hpp"
#include "kit/clock.hpp"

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
// Called at most once, on whichever thread the library notices it, when a started stream has
// failed (the sound server went away, the device was unplugged), with the library's text. No
// data callback follows it.
using FailureCallback = std::function<void(std::string reason)>;

// An open device stream. Dropping it closes it: once the destructor returns the callbacks are not
// called again, and the destructor returns within a short bound even when the device has stopped
// delivering data.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
    virtual std::expected<void, std::string> start() = 0;
    // Frames per device buffer, as far as known (0 when the library does not say).
    virtual std::size_t buffer_frames() const = 0;
    // How long the running stream may go without calling back before it counts as failed: a sound
    // server that hangs reports no error, its stream just goes quiet. Nothing: never.
    virtual std::optional<Duration> stall_bound() const { return std::nullopt; }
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
        DeviceId device, const StreamConfig& config, InputCallback callback,
        FailureCallback failed) = 0;
    virtual std::expected<std::unique_ptr<AudioStream>, std::string> open_output(
        DeviceId device, const StreamConfig& config, OutputCallback callback,
        FailureCallback failed) = 0;
};

}  // namespace kivo::audio
