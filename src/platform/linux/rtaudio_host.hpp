// The AudioHost on RtAudio 5: the PulseAudio API on Linux, the library's own choice elsewhere.
#pragma once

#include "audio/audio_host.hpp"

namespace kivo::audio {

class RtAudioHost final : public AudioHost {
  public:
    std::optional<DeviceId> default_input_device() override;
    std::optional<DeviceId> default_output_device() override;
    std::expected<StreamConfig, std::string> input_config(DeviceId device) override;
    std::expected<StreamConfig, std::string> output_config(DeviceId device) override;
    std::expected<std::unique_ptr<AudioStream>, std::string> open_input(
        DeviceId device, const StreamConfig& config, InputCallback callback,
        FailureCallback failed) override;
    std::expected<std::unique_ptr<AudioStream>, std::string> open_output(
        DeviceId device, const StreamConfig& config, OutputCallback callback,
        FailureCallback failed) override;
};

}  // namespace kivo::audio
