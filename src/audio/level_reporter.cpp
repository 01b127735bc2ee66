// The 50 ms level throttle.
#include "audio/level_reporter.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace kivo::audio {

std::function<void(float)> make_level_reporter(Clock& clock,
                                               std::function<void(float)> to_display) {
    struct Throttle {
        std::mutex mutex;
        TimePoint last;
    };
    auto throttle = std::make_shared<Throttle>();
    // Starting the clock at creation drops the levels of the first 50 ms.
    throttle->last = clock.now();
    return [&clock, throttle, to_display = std::move(to_display)](float level) {
        {
            std::lock_guard lock(throttle->mutex);
            const TimePoint now = clock.now();
            // Exactly 50 ms counts as too soon. With one level every 10 ms, one passes every 60
            // ms.
            if (now - throttle->last <= std::chrono::milliseconds(50)) return;
            throttle->last = now;
        }
        // The display runs outside the lock, so a slow display does not hold up other callers'
        // checks.
        if (to_display) to_display(level);
    };
}

}  // namespace kivo::audio
