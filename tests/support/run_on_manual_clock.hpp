// Runs blocking code against a ManualClock: the code runs on its own thread while this thread moves
// the clock forward 1 ms at a time, and only while the code is waiting on it, so every wait lasts
// exactly its nominal time and nothing waits for real.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "support/manual_clock.hpp"

namespace kivo::test {

template <class F>
auto run_on_manual_clock(ManualClock& clock, F&& fn) {
    using R = decltype(fn());
    std::atomic<bool> done{false};
    std::optional<R> result;
    std::thread worker([&] {
        result.emplace(fn());
        done = true;
    });
    while (!done) {
        if (clock.timed_waiters_now() > 0)
            clock.advance(std::chrono::milliseconds(1));
        else
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    worker.join();
    return std::move(*result);
}

}  // namespace kivo::test
