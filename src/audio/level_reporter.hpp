// The throttle between the capture's levels (one per device buffer, about 100 a second) and the
// heads-up display's level dot: at most one level per 50 ms goes on.
#pragma once

#include <functional>

#include "kit/clock.hpp"

namespace kivo::audio {

// A level sink that passes a level to `to_display` only when more than 50 ms have passed since
// the last one it passed (or since it was made); other levels are dropped. Safe to call from any
// thread; it never waits on anything but its own short lock.
std::function<void(float)> make_level_reporter(Clock& clock, std::function<void(float)> to_display);

}  // namespace kivo::audio
