// Closing a device stream never holds the caller beyond the bound.
#include "audio/bounded_close.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "kit/sync.hpp"
#include "support/manual_clock.hpp"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;

TEST(CloseWithin, AQuickCloseFinishesAndIsReported) {
    test::ManualClock clock;
    std::atomic<bool> closed = false;
    EXPECT_TRUE(close_within([&] { closed = true; }, 500ms, clock));
    EXPECT_TRUE(closed);
}

TEST(CloseWithin, AHangingCloseIsLeftBehindAtTheBound) {
    test::ManualClock clock;
    auto [release_tx, release_rx] = make_oneshot<int>();
    auto [closed_tx, closed_rx] = make_oneshot<int>();
    auto result = std::async(
        std::launch::async, [&, rx = std::move(release_rx), tx = std::move(closed_tx)]() mutable {
            return close_within(
                [rx = std::move(rx), tx = std::move(tx)]() mutable {
                    rx.recv();  // a library call that blocks until the device wakes up
                    tx.send(1);
                },
                500ms, clock);
        });
    clock.wait_for_timed_waiters(1);
    clock.advance(499ms);
    EXPECT_EQ(result.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(closed_rx.ready());
    release_tx.send(1);  // the device wakes up: the close completes on its own
    EXPECT_EQ(closed_rx.recv(), 1);
}

}  // namespace
}  // namespace kivo::audio
