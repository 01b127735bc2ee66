// Incoming PCM (odd chunks included) into the queue, and the queue out to device buffers.
#include "audio/playback_pipeline.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/pcm.hpp"

namespace kivo::audio {
namespace {

using test::pcm_of;

PlayerState state_for(unsigned device_rate) {
    PlayerState st;
    st.resampler = Resampler::between(kPlaybackSourceRate, device_rate);
    return st;
}

TEST(FeedPcm, OddChunksFeedExactlyTheWholeSamplesAndJoinTheSplitOne) {
    std::vector<std::int16_t> samples(4800);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 977) % 65536 - 32768);
    const auto bytes = pcm_of(samples);
    auto st = state_for(24000);  // step 1: one output per input, after one leading zero
    feed_pcm(st, std::span(bytes).first(4801));
    EXPECT_EQ(st.queue.size(), 2401u);
    ASSERT_TRUE(st.odd_byte.has_value());
    feed_pcm(st, std::span(bytes).subspan(4801));
    EXPECT_FALSE(st.odd_byte.has_value());
    ASSERT_EQ(st.queue.size(), 4801u);
    EXPECT_EQ(st.queue[0], 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(st.queue[i + 1], samples[i] / 32768.0f) << i;
}

TEST(FeedPcm, ByteByByteIsTheSameAsOneChunk) {
    const auto bytes = pcm_of({1000, -2000, 32767, -32768, 5});
    auto whole = state_for(48000);
    feed_pcm(whole, bytes);
    auto bits = state_for(48000);
    for (auto b : bytes) feed_pcm(bits, std::span(&b, 1));
    feed_pcm(bits, {});  // an empty chunk changes nothing
    EXPECT_EQ(bits.queue, whole.queue);
    EXPECT_EQ(whole.queue.size(), 11u);  // step 0.5: two per input, after one leading zero
}

TEST(FillOutput, EachSampleGoesToEveryChannelAndAnUnderrunIsSilence) {
    PlayerState st;
    st.queue = {0.5f, -0.25f};
    std::vector<float> out(6, 9.0f);
    fill_output(st, SampleFormat::F32, 2, out.data(), out.size());
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.0f, 0.0f}));

    st.queue = {0.5f, 1.0f};
    std::vector<std::int16_t> mono3(5);  // 3 channels, short last frame
    fill_output(st, SampleFormat::I16, 3, mono3.data(), mono3.size());
    EXPECT_EQ(mono3, (std::vector<std::int16_t>{16384, 16384, 16384, 32767, 32767}));

    std::vector<std::uint16_t> u16(4, 1);
    fill_output(st, SampleFormat::U16, 2, u16.data(), u16.size());
    EXPECT_EQ(u16, (std::vector<std::uint16_t>(4, 32768)));  // silence on an unsigned device

    st.queue = {-1.0f};
    std::vector<std::int32_t> i32(2);
    fill_output(st, SampleFormat::I32, 0, i32.data(), i32.size());  // 0 channels count as 1
    EXPECT_EQ(i32, (std::vector<std::int32_t>{-2147483647 - 1, 0}));
}

TEST(FillOutput, DrainedFiresOnceAfterTheLastSampleIsTaken) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    PlayerState st;
    st.drained = std::move(tx);
    st.queue.assign(5, 0.1f);
    std::vector<float> out(4);
    fill_output(st, SampleFormat::F32, 1, out.data(), out.size());
    EXPECT_FALSE(rx.ready());  // not ended yet
    st.ended = true;
    fill_output(st, SampleFormat::F32, 2, out.data(), 0);  // an empty buffer takes nothing
    EXPECT_FALSE(rx.ready());
    fill_output(st, SampleFormat::F32, 1, out.data(), out.size());  // takes the last sample
    EXPECT_TRUE(rx.ready());
    EXPECT_FALSE(st.drained.has_value());
    EXPECT_TRUE(rx.recv().has_value());
    fill_output(st, SampleFormat::F32, 1, out.data(), out.size());  // later buffers: nothing
}

TEST(FillOutput, FinishOnAnEmptyQueueDrainsAtTheNextBuffer) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    PlayerState st;
    st.drained = std::move(tx);
    st.ended = true;
    EXPECT_FALSE(rx.ready());
    std::vector<float> out(960);
    fill_output(st, SampleFormat::F32, 2, out.data(), out.size());
    EXPECT_TRUE(rx.ready());
    EXPECT_TRUE(rx.recv().has_value());
}

}  // namespace
}  // namespace kivo::audio
