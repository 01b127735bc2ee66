// A clock that moves only when a test says so. Waits with a deadline end as soon as advance()
// passes the deadline, without any real waiting.
#pragma once

#include <algorithm>
#include <vector>

#include "kit/clock.hpp"

namespace kivo::test {

class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::int64_t wall_ms_start = 1'700'000'000'000)
        : wall_start_(wall_ms_start) {}

    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    std::int64_t wall_ms() const override {
        std::lock_guard lock(mutex_);
        return wall_start_ +
               std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{}).count();
    }

    bool wait(const std::shared_ptr<WaitSlot>& slot, std::optional<TimePoint> deadline) override {
        {
            std::lock_guard lock(mutex_);
            if (deadline && now_ >= *deadline) return slot->fired();
            waiters_.push_back({slot, deadline});
        }
        changed_.notify_all();
        {
            std::unique_lock lock(slot->mutex_);
            slot->cv_.wait(lock, [&] { return slot->fired_; });
        }
        std::lock_guard lock(mutex_);
        auto it = std::find_if(waiters_.begin(), waiters_.end(),
                               [&](const Waiter& w) { return w.slot == slot; });
        bool timed_out = it == waiters_.end() || it->timed_out;
        if (it != waiters_.end()) waiters_.erase(it);
        changed_.notify_all();
        return !timed_out || !deadline;
    }

    // Moves time forward and wakes every wait whose deadline is now reached.
    void advance(Duration d) {
        std::vector<std::shared_ptr<WaitSlot>> due;
        {
            std::lock_guard lock(mutex_);
            now_ += d;
            for (auto& w : waiters_) {
                if (w.deadline && now_ >= *w.deadline && !w.timed_out) {
                    w.timed_out = !w.slot->fired();
                    due.push_back(w.slot);
                }
            }
        }
        for (auto& s : due) s->fire();
    }

    // Blocks (really) until at least n waits are pending with a deadline; lets a test advance
    // time only once the code under test is waiting.
    void wait_for_timed_waiters(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return timed_waiters() >= n; });
    }
    // The same, giving up (false) after `limit` of real time: for a wait the code under test may
    // rightly never start.
    bool wait_for_timed_waiters(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return timed_waiters() >= n; });
    }
    std::size_t timed_waiters_now() const {
        std::lock_guard lock(mutex_);
        return timed_waiters();
    }

  private:
    struct Waiter {
        std::shared_ptr<WaitSlot> slot;
        std::optional<TimePoint> deadline;
        bool timed_out = false;
    };
    std::size_t timed_waiters() const {
        return std::count_if(waiters_.begin(), waiters_.end(),
                             [](const Waiter& w) { return w.deadline && !w.timed_out; });
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    TimePoint now_{};
    std::int64_t wall_start_;
    std::vector<Waiter> waiters_;
};

}  // namespace kivo::test
