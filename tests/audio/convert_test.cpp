// Sample conversions both ways, the down-mix, the level and the 16-bit encoding.
#include "audio/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kivo::audio {
namespace {

// The accepted formats are the four that sample_to_float is called with below; a refusal's text is
// a fixed prefix followed by the format's short name.
TEST(SampleFormat, OnlyFourTypesAreAcceptedAndTheOthersAreNamedInTheError) {
    for (auto f : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16, SampleFormat::I32})
        EXPECT_TRUE(is_accepted(f)) << short_name(f);
    const std::pair<SampleFormat, const char*> refused[] = {
        {SampleFormat::I8, "unsupported sample format I8"},
        {SampleFormat::I64, "unsupported sample format I64"},
        {SampleFormat::U8, "unsupported sample format U8"},
        {SampleFormat::U32, "unsupported sample format U32"},
        {SampleFormat::U64, "unsupported sample format U64"},
        {SampleFormat::F64, "unsupported sample format F64"},
    };
    for (auto [f, text] : refused) {
        EXPECT_FALSE(is_accepted(f));
        EXPECT_EQ(unsupported_format_error(f), text);
    }
}

TEST(SampleToFloat, EachAcceptedTypeScalesToUnitRange) {
    EXPECT_EQ(sample_to_float(0.25f), 0.25f);
    EXPECT_EQ(sample_to_float(1.5f), 1.5f);  // not clipped here: the encoder clips
    // Non-finite float input becomes silence, while finite values pass through unscaled.
    EXPECT_EQ(sample_to_float(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(sample_to_float(std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{-32768}), -1.0f);
    EXPECT_EQ(sample_to_float(std::int16_t{16384}), 0.5f);
    // Unsigned samples are offset by 32768 before scaling, so 0 is -1.0 and 32768 is silence.
    EXPECT_EQ(sample_to_float(std::uint16_t{0}), -1.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{32768}), 0.0f);
    EXPECT_EQ(sample_to_float(std::uint16_t{65535}), 32767.0f / 32768.0f);
    EXPECT_EQ(sample_to_float(std::int32_t{std::numeric_limits<std::int32_t>::min()}), -1.0f);
    // Signed 32-bit samples are divided by 2^31, so 1 << 30 gives 0.5.
    EXPECT_EQ(sample_to_float(std::int32_t{1 << 30}), 0.5f);
}

TEST(FloatToSample, EachAcceptedTypeSaturatesAndTruncatesTowardZero) {
    struct Case {
        float s;
        std::int16_t i16;
        std::uint16_t u16;
        std::int32_t i32;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case is scaled by 32768 (2^31 for I32), saturated at the type's limits, truncated
    // toward zero, with NaN mapped to the type's silence; for example, 1.9 / 32768 times 2^31 is
    // 1.9 * 65536 = 124518.4, which truncates to 124518.
    const Case cases[] = {
        {0.0f, 0, 32768, 0},
        {0.5f, 16384, 49152, 1 << 30},
        {-0.5f, -16384, 16384, -(1 << 30)},
        {1.0f, 32767, 65535, std::numeric_limits<std::int32_t>::max()},
        {-1.0f, -32768, 0, std::numeric_limits<std::int32_t>::min()},
        {3.0f, 32767, 65535, std::numeric_limits<std::int32_t>::max()},
        {-3.0f, -32768, 0, std::numeric_limits<std::int32_t>::min()},
        {1.9f / 32768.0f, 1, 32769, 124518},     // 1.9 -> 1, not 2
        {-1.9f / 32768.0f, -1, 32767, -124518},  // toward zero
        {nan, 0, 32768, 0},
    };
    for (const auto& c : cases) {
        if (!std::isnan(c.s)) {
            // NaN is skipped for the F32 check because NaN never compares equal, even to itself.
            EXPECT_EQ(float_to_f32(c.s), c.s) << c.s;
        }
        EXPECT_EQ(float_to_i16(c.s), c.i16) << c.s;
        EXPECT_EQ(float_to_u16(c.s), c.u16) << c.s;
        // I32 gets one unit of slack, since a float's 24-bit mantissa cannot hold every 32-bit
        // value near full scale.
        EXPECT_NEAR(float_to_i32(c.s), c.i32, 1) << c.s;
    }
}

TEST(ToPcm16, ClipsToFullScaleThenTruncatesTowardZero) {
    const std::pair<float, std::int16_t> cases[] = {
        {1.0f, 32767}, {-1.0f, -32767}, {1.5f, 32767}, {-7.0f, -32767},
        {0.5f, 16383}, {-0.5f, -16383}, {0.0f, 0},     {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // Unlike float_to_i16, the scale is 32767 after clipping to ±1, so -1.0 gives -32767 and 0.5
    // gives 16383.5, truncated to 16383.
    for (auto [s, want] : cases) EXPECT_EQ(to_pcm16(s), want) << s;
}

TEST(Downmix, AveragesEachFrameAndDividesAShortLastFrameByTheChannelCount) {
    const std::vector<float> stereo = {0.2f, 0.4f, -1.0f, 1.0f, 0.6f};  // last frame short
    std::vector<float> out(3);
    // Each output is a frame's sum divided by the channel count, even for the short last frame
    // (0.6 / 2 = 0.3), and the returned count includes that partial frame.
    ASSERT_EQ(downmix(SampleFormat::F32, stereo.data(), stereo.size(), 2, out.data()), 3u);
    EXPECT_FLOAT_EQ(out[0], 0.3f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 0.3f);

    const std::vector<std::int16_t> mono = {16384, -32768};
    ASSERT_EQ(downmix(SampleFormat::I16, mono.data(), mono.size(), 0, out.data()), 2u);  // 0 -> 1
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -1.0f);

    const std::vector<std::uint16_t> u16 = {0, 32768, 65535};
    ASSERT_EQ(downmix(SampleFormat::U16, u16.data(), u16.size(), 3, out.data()), 1u);
    EXPECT_FLOAT_EQ(out[0], (-1.0f + 0.0f + 32767.0f / 32768.0f) / 3.0f);

    const std::vector<std::int32_t> i32 = {1 << 30, 1 << 30};
    ASSERT_EQ(downmix(SampleFormat::I32, i32.data(), i32.size(), 2, out.data()), 1u);
    EXPECT_EQ(out[0], 0.5f);
}

TEST(Level, IsTheFourthRootOfTheMeanSquareTimes2_4CappedAtOne) {
    EXPECT_EQ(level_of(std::vector<float>(480, 0.0f)), 0.0f);
    // An empty buffer gives 0.
    EXPECT_EQ(level_of({}), 0.0f);
    // 2.4 * m^(1/4) reaches 1.0 at m = 1 / 2.4^4, about 0.0301.
    const float edge = std::sqrt(1.0f / (2.4f * 2.4f * 2.4f * 2.4f));  // RMS at the cap
    // Just under the edge, the level is 2.4 * sqrt(0.99 * edge) = sqrt(0.99), since 2.4 *
    // sqrt(edge) is exactly 1.
    EXPECT_NEAR(level_of(std::vector<float>(480, edge * 0.99f)), std::sqrt(0.99f), 1e-4);
    EXPECT_EQ(level_of(std::vector<float>(480, edge * 1.01f)), 1.0f);
    // A full-scale buffer is far past the cap.
    EXPECT_EQ(level_of(std::vector<float>(480, -1.0f)), 1.0f);
    // A quiet buffer: RMS 0.01 -> mean square 1e-4 -> 2.4 * 0.1 = 0.24.
    EXPECT_NEAR(level_of(std::vector<float>{0.01f, -0.01f}), 0.24f, 1e-5);
}

}  // namespace
}  // namespace kivo::audio
