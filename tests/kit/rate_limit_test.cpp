// The rate limit: at most N uses in any window of time, and when the next one is allowed.
#include "kit/rate_limit.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using std::chrono::seconds;

TEST(RateLimit, AllowsCountUsesInAnySlidingWindow) {
    RateLimit limit(3, seconds(60));
    const TimePoint t0{};
    // (time, taken?, next free after it)
    struct Step {
        int at;
        bool taken;
        int next_free;
    };
    const Step steps[] = {
        {0, true, 0},   {10, true, 10},  {20, true, 60}, {30, false, 60},  {59, false, 60},
        {60, true, 70}, {65, false, 70}, {70, true, 80}, {200, true, 200},
    };
    for (const Step& s : steps) {
        const TimePoint now = t0 + seconds(s.at);
        EXPECT_EQ(limit.try_take(now), s.taken) << "at " << s.at;
        EXPECT_EQ(limit.next_free(now), t0 + seconds(s.next_free)) << "at " << s.at;
    }
}

TEST(RateLimit, ACountOfZeroStillAllowsOne) {
    RateLimit limit(0, seconds(1));
    EXPECT_TRUE(limit.try_take(TimePoint{}));
    EXPECT_FALSE(limit.try_take(TimePoint{}));
    EXPECT_EQ(limit.next_free(TimePoint{}), TimePoint{} + seconds(1));
}

}  // namespace
}  // namespace kivo
