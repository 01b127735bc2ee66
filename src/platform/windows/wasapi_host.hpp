// The AudioHost on WASAPI: the default capture and render endpoints of the console role, in
// shared mode, with the endpoint's mix format as the device's own format.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_host.hpp"

namespace kivo::audio {

class WasapiHost final : public AudioHost {
  public:
    // Each asks the system afresh, so a new default device is what the next job opens.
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

  private:
    std::optional<DeviceId> default_device(bool input);
    std::expected<std::wstring, std::string> endpoint(DeviceId device);

    // The endpoint ids (the system's strings) that the DeviceIds stand for, by index.
    std::mutex mutex_;
    std::vector<std::wstring> endpoints_;
};

}  // namespace kivo::audio
