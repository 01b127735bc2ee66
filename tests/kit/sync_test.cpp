// The concurrency kit: channels, one-shots, watch cells, deadline waits and the runtime.
#include "kit/sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/debug_log.hpp"
#include "kit/runtime.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;

TEST(Channel, DeliversInOrderThenEndsWhenLastSenderIsGone) {
    auto [tx, rx] = make_channel<int>();
    auto tx2 = tx;
    std::jthread producer([tx = std::move(tx), tx2 = std::move(tx2)]() mutable {
        tx.send(1);
        tx2.send(2);
        // Dropping one of two senders must not end the channel: tx2 still sends 3 after tx is
        // gone.
        tx.reset();
        tx2.send(3);
    });
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), std::nullopt);  // both senders dropped: the channel has ended
    EXPECT_TRUE(rx.closed());
}

TEST(Channel, CopyingAnEmptySenderGivesAnEmptySender) {
    Sender<int> fresh;
    auto [tx, rx] = make_channel<int>();
    Sender<int> moved_to = std::move(tx);
    // A default-made sender and a moved-from one are both empty; a copy of either must stay empty,
    // and its send returns false instead of joining the channel.
    for (const Sender<int>* empty : {&fresh, &tx}) {
        Sender<int> copy = *empty;
        EXPECT_FALSE(copy);
        EXPECT_FALSE(copy.send(1));
    }
    // Inside a std::function, as a sink copied around.
    std::function<void()> sink = [s = Sender<int>{}] { s.send(1); };
    // Copying the std::function copies the empty sender it captures, and calling the copy sends
    // nothing.
    auto copied = sink;
    copied();
    // With the one real sender reset, recv returns nullopt at once; it would block forever if an
    // empty copy had counted as a sender.
    moved_to.reset();
    EXPECT_EQ(rx.recv(), std::nullopt);  // the copies of empty senders never counted as senders
}

TEST(Channel, SendToDroppedReceiverIsDroppedSilently) {
    auto [tx, rx] = make_channel<std::string>();
    rx.close();
    // Once the receiver is closed, send reports false and the sender sees the channel as closed.
    EXPECT_FALSE(tx.send("lost"));
    EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ReceiveWithDeadlineEndsAtTheDeadlineUnderManualClock) {
    ManualClock clock;
    auto [tx, rx] = make_channel<int>();
    std::atomic<bool> done = false;
    RecvStatus status{};
    std::jthread waiter([&, rx = std::move(rx)]() mutable {
        std::optional<int> v;
        status = rx.recv_until(clock, clock.now() + 300ms, v);
        done = true;
    });
    // The waiter reads clock.now() for its deadline, so the test waits until it is parked before
    // advancing; advancing earlier would push the deadline later.
    clock.wait_for_timed_waiters(1);
    // At 299 ms of the 300 ms deadline the wait is still running; the next 1 ms reaches it exactly
    // and yields Timeout.
    clock.advance(299ms);
    EXPECT_FALSE(done.load());
    clock.advance(1ms);
    waiter.join();
    EXPECT_EQ(status, RecvStatus::Timeout);
}

TEST(OneShot, DeliversOnceOrReportsTheDroppedSender) {
    auto [tx, rx] = make_oneshot<int>();
    std::jthread t([tx = std::move(tx)]() mutable { tx.send(42); });
    EXPECT_EQ(rx.recv(), 42);

    auto [tx2, rx2] = make_oneshot<int>();
    { auto gone = std::move(tx2); }
    EXPECT_EQ(rx2.recv(), std::nullopt);
}

TEST(Watch, ChangeWakesEveryWaiter) {
    Watch<std::uint64_t> gen(0);
    std::atomic<int> woken = 0;
    std::vector<std::jthread> waiters;
    std::atomic<int> subscribed = 0;
    for (int i = 0; i < 3; ++i) {
        // Each waiter subscribes before counting itself, and the main thread spins until all three
        // have, so set(7) cannot come before a subscription and be missed.
        waiters.emplace_back([&] {
            auto rx = gen.subscribe();
            ++subscribed;
            if (rx.changed()) ++woken;
            EXPECT_EQ(rx.borrow_and_mark(), 7u);
        });
    }
    while (subscribed < 3) std::this_thread::yield();
    gen.set(7);
    // Clearing the vector joins every jthread, so woken is read only after all waiters have
    // finished.
    waiters.clear();
    EXPECT_EQ(woken, 3);
}

TEST(WatchChangedFrom, ReadyWhenTheCellLeftTheValueEvenBeforeItWasMade) {
    Watch<std::uint64_t> gen(3);
    WatchChangedFrom<std::uint64_t> current(gen, 3);
    WatchChangedFrom<std::uint64_t> stale(gen, 2);  // moved on before anyone watched
    // current names 3, the cell's present value, so it is not ready; stale names 2, which the cell
    // had already left, so it is ready without any set.
    EXPECT_FALSE(current.ready());
    EXPECT_TRUE(stale.ready());

    ManualClock clock;
    auto [tx, rx] = make_channel<int>();
    std::optional<std::optional<std::size_t>> woke;
    // current is the second source, so set(4) ends the wait with index 1 while the channel stays
    // empty; the outer optional only records that the thread assigned a result.
    std::jthread waiter([&] { woke = wait_any(clock, {&rx, &current}, clock.now() + 1h); });
    clock.wait_for_timed_waiters(1);
    gen.set(4);
    waiter.join();
    EXPECT_EQ(*woke, 1u);
}

TEST(WaitAny, ReportsTheReadySourceOrTheDeadline) {
    ManualClock clock;
    auto [tx_a, rx_a] = make_channel<int>();
    auto [tx_b, rx_b] = make_channel<int>();
    tx_b.send(5);
    // A value already queued on rx_b makes wait_any return its index 1 without blocking.
    EXPECT_EQ(wait_any(clock, {&rx_a, &rx_b}, clock.now() + 1s), 1u);

    // Draining rx_b leaves both sources empty, so the next wait can end only at its deadline,
    // which it reports as nullopt.
    rx_b.try_recv();
    std::optional<std::optional<std::size_t>> result;
    std::jthread waiter([&] { result = wait_any(clock, {&rx_a, &rx_b}, clock.now() + 1s); });
    clock.wait_for_timed_waiters(1);
    clock.advance(1s);
    waiter.join();
    EXPECT_EQ(*result, std::nullopt);
}

TEST(Runtime, RunsSpawnedAndBlockingWork) {
    Runtime rt;
    std::atomic<int> n = 0;
    auto a = rt.spawn([&] { ++n; });
    auto b = rt.spawn_blocking([&] { ++n; });
    a.join();
    b.join();
    EXPECT_EQ(n, 2);
}

// Collects debug-log lines while alive (the log writes only while KIVO_DEBUG is set).
struct LogLines {
    // Static, so the captureless sink can reach them; the mutex guards lines against tasks logging
    // from worker threads.
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    LogLines() {
        test::set_env("KIVO_DEBUG", "1");
        set_debug_log_sink([](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        });
    }
    ~LogLines() {
        set_debug_log_sink(nullptr);
        test::set_env("KIVO_DEBUG", nullptr);
        lines.clear();
    }
    // Tasks log from worker threads in no fixed order, so the lines are sorted before comparing.
    std::vector<std::string> sorted() {
        std::lock_guard lock(mutex);
        auto out = lines;
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(Runtime, ATaskThatThrowsIsLoggedAndCountsAsEnded) {
    LogLines log;
    // One worker only: if a throw took it down, the final spawn_blocking would never run.
    Runtime rt(1);
    auto a = rt.spawn([] { throw std::runtime_error("bad answer"); });
    auto b = rt.spawn_blocking([] { throw std::out_of_range("no member x"); });
    // An int is not a std::exception, so the log has no message to show and writes "unknown
    // exception".
    auto c = rt.spawn_blocking([] { throw 42; });
    a.join();
    b.join();
    c.join();
    std::atomic<bool> ran = false;
    rt.spawn_blocking([&] { ran = true; }).join();  // the one worker is still there
    EXPECT_TRUE(ran);
    EXPECT_EQ(log.sorted(), (std::vector<std::string>{"kivo: task failed: bad answer\n",
                                                      "kivo: task failed: no member x\n",
                                                      "kivo: task failed: unknown exception\n"}));
}

TEST(Runtime, JoinReturnsOnlyOnceTheTaskHasLetGoOfWhatItHolds) {
    Runtime rt(1);
    for (int i = 0; i < 50; ++i) {
        auto held = std::make_shared<int>(0);
        // The closure holds a copy of held; a use_count of 1 after join shows the runtime
        // destroyed the closure before join returned, and fifty rounds give a late release room to
        // show.
        rt.spawn([held] {}).join();
        rt.spawn_blocking([held] {}).join();
        EXPECT_EQ(held.use_count(), 1) << "round " << i;
    }
}

TEST(Runtime, JoinAllWaitsForEveryTaskAndTheTasksTheyStart) {
    Runtime rt(1);
    auto [release_tx, release_rx] = make_oneshot<int>();
    std::atomic<int> ended = 0;
    // The one-shot receiver is held through a shared_ptr, which makes the lambda copyable; the
    // task blocks in recv until the test sends.
    rt.spawn([&, rx = std::make_shared<OneShotReceiver<int>>(std::move(release_rx))] {
        rx->recv();
        // These nested tasks start only after release, and join_all must wait for them too,
        // bringing ended to 3.
        rt.spawn([&] {
            rt.spawn_blocking([&] { ++ended; });
            ++ended;
        });
        ++ended;
    });
    std::atomic<bool> joined = false;
    std::jthread joiner([&] {
        rt.join_all();
        joined = true;
    });
    // After 50 ms the first task is still blocked in recv, so join_all must not have returned yet.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(joined);
    release_tx.send(1);
    joiner.join();
    EXPECT_EQ(ended, 3);
    rt.join_all();  // nothing left: returns at once
}

}  // namespace
}  // namespace kivo
