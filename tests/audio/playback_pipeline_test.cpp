// Incoming PCM (odd chunks included) into the queue, and the queue out to device buffers.
#include "audio/playback_pipeline.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/pcm.hpp"

namespace kivo::audio {
namespace {

using test::pcm_of;

// Builds a decoder whose resampler goes from the fixed playback source rate to the given device
// rate; the tests below rely on 24000 giving step 1 and 48000 giving step 0.5.
PcmDecoder decoder_for(unsigned device_rate) {
    PcmDecoder d;
    d.resampler = Resampler::between(kPlaybackSourceRate, device_rate);
    return d;
}

// Every sample still queued, in order.
std::vector<float> queued_samples(const PlayerState& st) {
    std::vector<float> out;
    // Starts in block st.block at offset st.sample and takes later blocks whole; blocks before
    // st.block are already played and are skipped.
    for (std::size_t b = st.block; b < st.blocks.size(); ++b)
        out.insert(out.end(), st.blocks[b].begin() + (b == st.block ? st.sample : 0),
                   st.blocks[b].end());
    return out;
}

TEST(DecodePcm, OddChunksGiveExactlyTheWholeSamplesAndJoinTheSplitOne) {
    std::vector<std::int16_t> samples(4800);
    // Multiplying by 977 modulo 65536 spreads the values over the whole int16 range, so a split
    // sample joined wrongly would differ.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>((i * 977) % 65536 - 32768);
    const auto bytes = pcm_of(samples);
    auto d = decoder_for(24000);  // step 1: one output per input, after one leading zero
    std::vector<float> out;
    // 4801 bytes hold 2400 whole samples and one odd byte: 2400 outputs plus the leading zero,
    // with the odd byte kept for the next chunk.
    decode_pcm(d, std::span(bytes).first(4801), out);
    EXPECT_EQ(out.size(), 2401u);
    ASSERT_TRUE(d.odd_byte.has_value());
    decode_pcm(d, std::span(bytes).subspan(4801), out);
    EXPECT_FALSE(d.odd_byte.has_value());
    // The second chunk's first byte completes sample 2400, giving 4800 samples and 4801 outputs in
    // all.
    ASSERT_EQ(out.size(), 4801u);
    EXPECT_EQ(out[0], 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(out[i + 1], samples[i] / 32768.0f) << i;
}

TEST(DecodePcm, ByteByByteIsTheSameAsOneChunk) {
    const auto bytes = pcm_of({1000, -2000, 32767, -32768, 5});
    auto whole_decoder = decoder_for(48000);
    std::vector<float> whole;
    decode_pcm(whole_decoder, bytes, whole);
    auto bits_decoder = decoder_for(48000);
    std::vector<float> bits;
    // Single bytes make every other call end on an odd byte, so the join runs for every sample.
    for (auto b : bytes) decode_pcm(bits_decoder, std::span(&b, 1), bits);
    decode_pcm(bits_decoder, {}, bits);  // an empty chunk changes nothing
    EXPECT_EQ(bits, whole);
    EXPECT_EQ(whole.size(), 11u);  // step 0.5: two per input, after one leading zero
}

TEST(HandOver, BlocksPlayInOrderAndPlayedOnesComeBackAtTheNextHandOver) {
    PlayerState st;
    // hand_over returns the blocks already played; nothing has been played yet.
    EXPECT_TRUE(hand_over(st, {0.1f, 0.2f}).empty());
    EXPECT_TRUE(hand_over(st, {}).empty());  // an empty block queues nothing
    EXPECT_TRUE(hand_over(st, {0.3f}).empty());
    std::vector<float> out(3);
    // Takes 0.1 and 0.2 into the first two slots, leaving 0.3 queued.
    fill_output(st, SampleFormat::F32, 1, out.data(), 2);
    EXPECT_EQ(queued_samples(st), (std::vector<float>{0.3f}));
    fill_output(st, SampleFormat::F32, 1, out.data(), 1);
    // The one-slot fill wrote 0.3 over out[0]; the other slots keep 0.2 and 0.0 from before.
    EXPECT_EQ(out, (std::vector<float>{0.3f, 0.2f, 0.0f}));
    EXPECT_EQ(st.queued(), 0u);
    const auto played = hand_over(st, {0.4f});
    // Only the first block comes back here, although 0.3 has been taken too.
    EXPECT_EQ(played, (std::vector<std::vector<float>>{{0.1f, 0.2f}}));
    EXPECT_EQ(queued_samples(st), (std::vector<float>{0.4f}));
    fill_output(st, SampleFormat::F32, 1, out.data(), 2);
    // One sample is queued for two slots, so the underrun slot is 0.0.
    EXPECT_EQ(out, (std::vector<float>{0.4f, 0.0f, 0.0f}));
}

TEST(FillOutput, EachSampleGoesToEveryChannelAndAnUnderrunIsSilence) {
    PlayerState st;
    hand_over(st, {0.5f, -0.25f});
    std::vector<float> out(6, 9.0f);
    fill_output(st, SampleFormat::F32, 2, out.data(), out.size());
    // Each queued sample fills a whole stereo frame; the third frame underruns and gets 0.0 over
    // the 9.0 filler.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, -0.25f, -0.25f, 0.0f, 0.0f}));

    hand_over(st, {0.5f, 1.0f});
    std::vector<std::int16_t> mono3(5);  // 3 channels, short last frame
    fill_output(st, SampleFormat::I16, 3, mono3.data(), mono3.size());
    // 0.5 converts to 16384 and 1.0 saturates at 32767; the short last frame takes two copies of
    // 1.0.
    EXPECT_EQ(mono3, (std::vector<std::int16_t>{16384, 16384, 16384, 32767, 32767}));

    std::vector<std::uint16_t> u16(4, 1);
    fill_output(st, SampleFormat::U16, 2, u16.data(), u16.size());
    EXPECT_EQ(u16, (std::vector<std::uint16_t>(4, 32768)));  // silence on an unsigned device

    hand_over(st, {-1.0f});
    std::vector<std::int32_t> i32(2);
    fill_output(st, SampleFormat::I32, 0, i32.data(), i32.size());  // 0 channels count as 1
    // -1.0 becomes the int32 minimum, and the second slot underruns.
    EXPECT_EQ(i32, (std::vector<std::int32_t>{-2147483647 - 1, 0}));
}

TEST(FillOutput, DrainedFiresOnceAfterTheLastSampleIsTaken) {
    auto [tx, rx] = make_oneshot<std::monostate>();
    PlayerState st;
    st.drained = std::move(tx);
    hand_over(st, std::vector<float>(5, 0.1f));
    std::vector<float> out(4);
    fill_output(st, SampleFormat::F32, 1, out.data(), out.size());
    EXPECT_FALSE(rx.ready());  // not ended yet
    st.ended = true;
    // ended is set with one sample still queued, and an empty buffer takes nothing, so drained
    // does not fire.
    fill_output(st, SampleFormat::F32, 2, out.data(), 0);  // an empty buffer takes nothing
    EXPECT_FALSE(rx.ready());
    fill_output(st, SampleFormat::F32, 1, out.data(), out.size());  // takes the last sample
    EXPECT_TRUE(rx.ready());
    // The sender is consumed when it fires, so later fills cannot fire it again.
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
    // With ended set and nothing queued, the first fill fires drained at once.
    EXPECT_TRUE(rx.ready());
    EXPECT_TRUE(rx.recv().has_value());
}

}  // namespace
}  // namespace kivo::audio
