// The 50 ms throttle between capture levels and the level dot.
#include "audio/level_reporter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/manual_clock.hpp"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;

TEST(LevelReporter, PassesAtMostOneLevelPer50Milliseconds) {
    test::ManualClock clock;
    std::vector<std::pair<int, float>> passed;  // (ms, level)
    int now_ms = 0;
    auto report = make_level_reporter(clock, [&](float l) { passed.emplace_back(now_ms, l); });
    for (int i = 1; i <= 30; ++i) {  // a level every 10 ms, for 300 ms
        clock.advance(10ms);
        now_ms += 10;
        report(static_cast<float>(i) / 100.0f);
    }
    // The first no earlier than 50 ms after the reporter was made; then about every sixth.
    const std::vector<std::pair<int, float>> expected = {
        {60, 0.06f}, {120, 0.12f}, {180, 0.18f}, {240, 0.24f}, {300, 0.30f}};
    EXPECT_EQ(passed, expected);
}

TEST(LevelReporter, ExactlyFiftyMillisecondsIsNotEnough) {
    test::ManualClock clock;
    int passed = 0;
    auto report = make_level_reporter(clock, [&](float) { ++passed; });
    clock.advance(50ms);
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
