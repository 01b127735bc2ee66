// Asks the PulseAudio server which default sink and source it has, before RtAudio lists devices:
// RtAudio 5 crashes while listing on a server that has no sink or no source. Linux only.
#pragma once

#include <chrono>
#include <optional>

namespace kivo::audio {

struct PulseDefaults {
    bool has_sink = false;
    bool has_source = false;
};

// The server's defaults, or nullopt when no server answers within `timeout`.
std::optional<PulseDefaults> probe_pulse_defaults(std::chrono::milliseconds timeout);

}  // namespace kivo::audio
