// The level throttle of the heads-up display's dot.
#include "audio/level_reporter.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace kivo::audio {

namespace {

// Each level the dot shows costs a rendering pass of the page in its web process and a redraw of
// the window here, about 1.5 ms of CPU time together however small the dot's change: at 20 a
// second that was half of what listening costs. Ten a second still follow the syllables, and the
// peak keeps the loud ones.
constexpr auto LEVEL_INTERVAL = std::chrono::milliseconds(100);

}  // namespace

std::function<void(float)> make_level_reporter(Clock& clock,
                                               std::function<void(float)> to_display) {
    struct Throttle {
        std::mutex mutex;
        TimePoint last;
        float loudest = 0.0f;
    };
    auto throttle = std::make_shared<Throttle>();
    throttle->last = clock.now();
    return [&clock, throttle, to_display = std::move(to_display)](float level) {
        float loudest = 0.0f;
        {
            std::lock_guard lock(throttle->mutex);
            // A level that is not a number is left out rather than passed on.
            throttle->loudest = std::max(throttle->loudest, level);
            const TimePoint now = clock.now();
            if (now - throttle->last <= LEVEL_INTERVAL) return;
            throttle->last = now;
            loudest = throttle->loudest;
            throttle->loudest = 0.0f;
        }
        if (to_display) to_display(loudest);
    };
}

}  // namespace kivo::audio
