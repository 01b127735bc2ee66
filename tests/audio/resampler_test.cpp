// The linear resampler with its low-pass filter, in both directions.
#include "audio/resampler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::audio {
namespace {

std::vector<float> run(Resampler& r, const std::vector<float>& in) {
    std::vector<float> out;
    r.run(in, [&](float s) { out.push_back(s); });
    return out;
}

TEST(Resampler, StepAndFilterCoefficientFollowTheRates) {
    struct Case {
        double from, to, step;
        float alpha;
    };
    const Case cases[] = {
        {48000, 16000, 3.0, 1.0f / 3.0f},    // capture from a 48 kHz device
        {44100, 16000, 2.75625, 0.362812f},  // 44.1 kHz
        {80000, 16000, 5.0, 0.2f},           // the coefficient's floor
        {192000, 16000, 12.0, 0.2f},
        {16000, 16000, 1.0, 1.0f},       // no filtering when the rate is kept
        {8000, 16000, 0.5, 1.0f},        // nor when it rises
        {24000, 48000, 0.5, 1.0f},       // playback on a 48 kHz device
        {24000, 16000, 1.5, 0.666667f},  // playback on a 16 kHz device
    };
    for (const auto& c : cases) {
        const auto r = Resampler::between(c.from, c.to);
        EXPECT_DOUBLE_EQ(r.step, c.step) << c.from << " -> " << c.to;
        EXPECT_NEAR(r.alpha, c.alpha, 1e-5) << c.from << " -> " << c.to;
        EXPECT_EQ(r.phase, 0.0);
        EXPECT_EQ(r.last, 0.0f);
        EXPECT_EQ(r.smooth, 0.0f);
    }
}

TEST(Resampler, SameRateFollowsTheInputAfterOneLeadingZero) {
    auto r = Resampler::between(16000, 16000);
    EXPECT_EQ(run(r, {0.5f, -0.25f, 1.0f}), (std::vector<float>{0.0f, 0.5f, -0.25f, 1.0f}));
    EXPECT_EQ(run(r, {0.125f}), (std::vector<float>{0.125f}));  // no second zero
}

TEST(Resampler, StepHalfGivesTwoInterpolatedSamplesPerInput) {
    auto r = Resampler::between(24000, 48000);
    EXPECT_EQ(run(r, {1.0f, 0.0f, -1.0f}),
              (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f}));
}

TEST(Resampler, StepOneAndAHalfFiltersAndInterpolates) {
    auto r = Resampler::between(24000, 16000);
    const float a = r.alpha;
    // Filtered inputs: s1 = a, s2 = a + (1 - a) * a for a constant 1.0 input.
    const float s1 = 0.0f + (1.0f - 0.0f) * a;
    const float s2 = s1 + (1.0f - s1) * a;
    const auto out = run(r, {1.0f, 1.0f, 1.0f});
    // phase 0 -> emit 0; phase 1.5 -> 0.5 at input 2 -> emit s1 + 0.5 (s2 - s1); phase 2 -> 1.0
    // at input 3 -> emit s3.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], s1 + 0.5f * (s2 - s1));
    EXPECT_FLOAT_EQ(out[2], s2 + (1.0f - s2) * a);
}

TEST(Resampler, FortyEightKilohertzBuffersGive160SamplesAndTheFirstOneMore) {
    auto r = Resampler::between(48000, 16000);
    std::vector<float> buffer(480, 0.1f);
    EXPECT_EQ(run(r, buffer).size(), 161u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(run(r, buffer).size(), 160u);
}

TEST(Resampler, SplittingTheInputChangesNothing) {
    std::vector<float> in;
    for (int i = 0; i < 1000; ++i) in.push_back(static_cast<float>((i * 37) % 101) / 50.0f - 1.0f);
    for (double from : {44100.0, 48000.0, 24000.0, 8000.0}) {
        auto whole = Resampler::between(from, 16000);
        const auto expected = run(whole, in);
        auto pieces = Resampler::between(from, 16000);
        std::vector<float> got;
        for (std::size_t at = 0, len = 1; at < in.size(); at += len, len = len % 97 + 13) {
            const auto end = std::min(in.size(), at + len);
            pieces.run(std::span<const float>(in.data() + at, end - at),
                       [&](float s) { got.push_back(s); });
        }
        EXPECT_EQ(got, expected) << from;
    }
}

}  // namespace
}  // namespace kivo::audio
