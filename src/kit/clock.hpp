// Time for the whole program: steady time for time-outs, wall-clock milliseconds for the gesture
// deadlines, and waiting with a deadline. Tests swap in a manual clock (tests/support) so every
// time-out is reached without real waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kivo {

namespace test {
class ManualClock;
}

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

// One waiter's wake-up flag. Sources (channels, cells, clocks) fire it; the waiter sleeps on it.
// Its mutex is a leaf lock: nothing else is locked while it is held.
class WaitSlot {
  public:
    void fire() {
        {
            std::lock_guard lock(mutex_);
            fired_ = true;
        }
        cv_.notify_all();
    }
    bool fired() const {
        std::lock_guard lock(mutex_);
        return fired_;
    }

  private:
    friend class Clock;
    friend class SystemClock;
    friend class test::ManualClock;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool fired_ = false;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Milliseconds since the Unix epoch.
    virtual std::int64_t wall_ms() const = 0;
    // Blocks until the slot fires or, when a deadline is given, the clock reaches it.
    // Returns true when the slot fired.
    virtual bool wait(const std::shared_ptr<WaitSlot>& slot, std::optional<TimePoint> deadline) = 0;

    void sleep_until(TimePoint deadline) { wait(std::make_shared<WaitSlot>(), deadline); }
    void sleep_for(Duration d) { sleep_until(now() + d); }
};

class SystemClock final : public Clock {
  public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    std::int64_t wall_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }
    bool wait(const std::shared_ptr<WaitSlot>& slot, std::optional<TimePoint> deadline) override {
        std::unique_lock lock(slot->mutex_);
        if (!deadline) {
            slot->cv_.wait(lock, [&] { return slot->fired_; });
            return true;
        }
        return slot->cv_.wait_until(lock, *deadline, [&] { return slot->fired_; });
    }
};

// The process-wide real clock.
Clock& system_clock();

}  // namespace kivo
