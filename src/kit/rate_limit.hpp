// At most `count` uses within any `window` of time: a guard against doing something again and
// again in a loop (a page that crashes as soon as it is loaded). Not thread-safe: one owner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>

#include "kit/clock.hpp"

namespace kivo {

class RateLimit {
  public:
    // A count of 0 counts as 1.
    RateLimit(std::size_t count, Duration window)
        : count_(std::max<std::size_t>(count, 1)), window_(window) {}

    // Takes one use at `now` when fewer than `count` were taken in the window before it.
    bool try_take(TimePoint now) {
        forget_before(now);
        if (taken_.size() >= count_) return false;
        taken_.push_back(now);
        return true;
    }

    // The first moment at or after `now` when try_take would succeed.
    TimePoint next_free(TimePoint now) {
        forget_before(now);
        if (taken_.size() < count_) return now;
        return taken_[taken_.size() - count_] + window_;
    }

  private:
    void forget_before(TimePoint now) {
        while (!taken_.empty() && taken_.front() + window_ <= now) taken_.pop_front();
    }

    std::size_t count_;
    Duration window_;
    std::deque<TimePoint> taken_;  // oldest first
};

}  // namespace kivo
