// Moves a manual clock forward by `step` whenever the code under test waits on it, until `done`
// holds: each wait of a periodic task then ends after exactly one step, without real waiting.
#pragma once

#include <chrono>
#include <thread>

#include "support/manual_clock.hpp"

namespace kivo::test {

template <class Done>
void drive_clock(ManualClock& clock, Duration step, Done&& done) {
    while (!done()) {
        if (clock.timed_waiters_now() > 0)
            clock.advance(step);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
}

}  // namespace kivo::test
