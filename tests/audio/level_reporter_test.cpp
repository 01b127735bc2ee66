// The throttle between capture levels and the level dot: one level per 100 ms, the loudest.
#include "audio/level_reporter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "support/manual_clock.hpp"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;

// Feeds one level every 10 ms, as a device with 10 ms buffers does; returns (ms, level) passed.
std::vector<std::pair<int, float>> feed(const std::vector<float>& levels) {
    test::ManualClock clock;
    std::vector<std::pair<int, float>> passed;
    int now_ms = 0;
    auto report = make_level_reporter(clock, [&](float l) { passed.emplace_back(now_ms, l); });
    for (float level : levels) {
        clock.advance(10ms);
        now_ms += 10;
        report(level);
    }
    return passed;
}

TEST(LevelReporter, PassesTheLoudestLevelOncePer100Milliseconds) {
    // 300 ms of levels: quiet with one short loud buffer in each report's time.
    std::vector<float> levels(30, 0.1f);
    levels[4] = 0.9f;   // 50 ms: before the first report (110 ms), which must still show it
    levels[15] = 0.6f;  // 160 ms: between the first and the second (220 ms)
    levels[22] = 0.3f;  // 230 ms: after the second, before the end
    // The first no earlier than 100 ms after the reporter was made; then about every eleventh,
    // each with the loudest level since the one before; nothing left over leaks into the next.
    const std::vector<std::pair<int, float>> expected = {{110, 0.9f}, {220, 0.6f}};
    EXPECT_EQ(feed(levels), expected);

    const std::vector<std::pair<int, float>> quiet = {{110, 0.1f}, {220, 0.1f}};
    EXPECT_EQ(feed(std::vector<float>(30, 0.1f)), quiet);
    // A level that is not a number does not hide the real ones.
    std::vector<float> with_nan(12, 0.2f);
    with_nan[10] = std::nanf("");
    EXPECT_EQ(feed(with_nan), (std::vector<std::pair<int, float>>{{110, 0.2f}}));
}

TEST(LevelReporter, ExactlyOneHundredMillisecondsIsNotEnough) {
    test::ManualClock clock;
    int passed = 0;
    auto report = make_level_reporter(clock, [&](float) { ++passed; });
    clock.advance(100ms);
    report(0.5f);
    EXPECT_EQ(passed, 0);
    clock.advance(1ms);
    report(0.5f);
    EXPECT_EQ(passed, 1);
    report(0.5f);
    EXPECT_EQ(passed, 1);
}

}  // namespace
}  // namespace kivo::audio
