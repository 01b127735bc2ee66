// Runs a close operation that may hang (a device library waiting on a device that stopped
// delivering) on a helper thread, and waits for it only up to a bound. A close that overruns is
// left to finish on its own whenever the device wakes up; the caller goes on.
#pragma once

#include <functional>

#include "kit/clock.hpp"

namespace kivo::audio {

// True when `close` finished within `bound`.
bool close_within(std::move_only_function<void()> close, Duration bound,
                  Clock& clock = system_clock());

}  // namespace kivo::audio
