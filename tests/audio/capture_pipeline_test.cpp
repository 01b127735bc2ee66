// One capture buffer at a time: frames, their content and the level.
#include "audio/capture_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kivo::audio {
namespace {

// Rebuilds the 16-bit samples from a frame's byte pairs, low byte first; the cast turns values of
// 0x8000 and above into negatives, and a lone trailing byte is skipped because the loop needs i +
// 1 inside the frame.
std::vector<std::int16_t> samples_of(const Frame& f) {
    std::vector<std::int16_t> out;
    for (std::size_t i = 0; i + 1 < f.size(); i += 2)
        out.push_back(static_cast<std::int16_t>(f[i] | (f[i + 1] << 8)));
    return out;
}

// Wires one CaptureCallback to a fresh shared state and channel, so a test can feed buffers and
// read back every frame sent and every level reported.
struct Capture {
    std::shared_ptr<CaptureShared> shared = std::make_shared<CaptureShared>();
    Receiver<Frame> out;
    std::vector<Frame> frames;
    std::vector<float> levels;
    CaptureCallback callback;

    Capture(unsigned rate, SampleFormat format, unsigned channels, bool filled = true)
        : callback(shared, format, channels, [this](float l) { levels.push_back(l); }) {
        auto [tx, rx] = make_channel<Frame>();
        shared->frames = std::move(tx);
        out = std::move(rx);
        // With filled false the state stays empty; the level test uses this to show levels still
        // arrive while no frame is cut.
        if (filled) shared->state = CaptureState::for_device_rate(rate);
    }
    // Runs the callback on one buffer and takes the frames it sent.
    template <typename T>
    void run(const std::vector<T>& buffer) {
        // The count passed is the number of values in the buffer, interleaved channels included,
        // not the number of device frames.
        callback(buffer.data(), buffer.size());
        while (auto f = out.try_recv()) frames.push_back(std::move(*f));
    }
    std::size_t pending() {
        // Reads under shared->mutex and assumes the state was filled; pending counts bytes, not
        // samples.
        std::lock_guard lock(shared->mutex);
        return shared->state->pending.size();
    }
};

TEST(CapturePipeline, FortyEightKilohertzStereoFloatGivesAFrameEveryTenBuffers) {
    Capture c(48000, SampleFormat::F32, 2);
    std::vector<float> buffer(960);  // 480 stereo frames, 10 ms
    // Integer division i / 2 gives both channels of a frame the same value, so the down-mix keeps
    // the sine unchanged.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.5f * std::sin(static_cast<float>(i / 2) * 0.05f);
    std::vector<std::size_t> frames_after;
    for (int b = 1; b <= 50; ++b) {
        c.run(buffer);
        frames_after.push_back(c.frames.size());
    }
    // 161 samples from the first buffer, 160 after: 1600 samples are complete after buffer 10.
    EXPECT_EQ(frames_after[8], 0u);
    // After buffer 9 there are 161 + 8 * 160 = 1441 samples; buffer 10 brings 1601, one frame and
    // one sample over.
    EXPECT_EQ(frames_after[9], 1u);
    // Buffer 20 reaches 161 + 19 * 160 = 3201 and buffer 50 reaches 8001, so two and then five
    // frames.
    EXPECT_EQ(frames_after[19], 2u);
    EXPECT_EQ(frames_after[49], 5u);
    for (const auto& f : c.frames) EXPECT_EQ(f.size(), kFrameBytes);
    EXPECT_EQ(c.pending(), 2u);  // 50 * 160 + 1 samples = 5 frames and one sample
    // One level per callback, however many frames it cut.
    EXPECT_EQ(c.levels.size(), 50u);
    EXPECT_EQ(samples_of(c.frames[0])[0], 0);  // the interpolation from the initial silence
}

TEST(CapturePipeline, SixteenKilohertzMonoFollowsTheInputAfterOneZero) {
    Capture c(16000, SampleFormat::I16, 1);
    std::vector<std::int16_t> in(1599);
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::int16_t>(i * 40 - 32000);
    in[0] = 16384;
    in[1] = -32768;
    in[2] = 32767;
    in[3] = -1;
    c.run(in);
    ASSERT_EQ(c.frames.size(), 1u);  // 1 + 1599 samples
    const auto out = samples_of(c.frames[0]);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 16383);   // 0.5 * 32767, truncated
    EXPECT_EQ(out[2], -32767);  // -1.0 * 32767
    EXPECT_EQ(out[3], 32766);   // 32767/32768 * 32767 = 32766.0...
    EXPECT_EQ(out[4], 0);       // -1/32768 * 32767 truncates toward zero
    // From index 4 on, each output sits one place after its input because of the leading zero,
    // scaled by 32767/32768 and truncated.
    for (std::size_t i = 4; i < in.size(); ++i)
        EXPECT_EQ(out[i + 1], static_cast<std::int16_t>(in[i] / 32768.0f * 32767.0f)) << i;
}

TEST(CapturePipeline, FramesAreLittleEndianBytes) {
    Capture c(16000, SampleFormat::I32, 1);
    std::vector<std::int32_t> in(1599, 1 << 30);  // 0.5
    c.run(in);
    ASSERT_EQ(c.frames.size(), 1u);
    // Bytes 0 and 1 hold the leading zero sample, so bytes 2 and 3 are the first converted one.
    EXPECT_EQ(c.frames[0][2], 0xff);  // 16383 = 0x3fff, low byte first
    EXPECT_EQ(c.frames[0][3], 0x3f);
}

TEST(CapturePipeline, UnsignedSixteenBitZeroIsFullNegativeAndMidpointIsSilence) {
    Capture c(16000, SampleFormat::U16, 1);
    std::vector<std::uint16_t> in(1599, 32768);
    in[0] = 0;
    c.run(in);
    ASSERT_EQ(c.frames.size(), 1u);
    const auto out = samples_of(c.frames[0]);
    // An unsigned 0 is -1.0 after the offset, and the clipped 32767 scale gives -32767 rather than
    // -32768.
    EXPECT_EQ(out[1], -32767);
    EXPECT_EQ(out[2], 0);
}

TEST(CapturePipeline, LevelIsReportedEvenBeforeTheStateIsFilled) {
    Capture c(48000, SampleFormat::F32, 1, /*filled=*/false);
    std::vector<float> loud(480, 0.9f), silent(480, 0.0f);
    c.run(loud);
    c.run(silent);
    EXPECT_EQ(c.levels, (std::vector<float>{1.0f, 0.0f}));
    EXPECT_TRUE(c.frames.empty());
    EXPECT_FALSE(c.shared->state.has_value());
}

TEST(CapturePipeline, NothingGoesOutOnceTheSenderIsTaken) {
    Capture c(16000, SampleFormat::F32, 1);
    std::vector<float> buffer(2000, 0.5f);
    c.run(buffer);
    c.shared->frames.reset();  // what stopping the capture does
    c.run(buffer);
    // Once the sender is gone, the second buffer yields no frame, no level and no change to
    // pending.
    EXPECT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(c.levels.size(), 1u);
    EXPECT_EQ(c.pending(), 802u);  // 2001 samples of the first buffer less a frame; no second
}

TEST(CapturePipeline, CutFramesLeavesTheRemainderInOrder) {
    Frame pending;
    for (std::size_t i = 0; i < 2 * kFrameBytes + 5; ++i)
        pending.push_back(static_cast<std::uint8_t>(i % 251));
    std::vector<Frame> out;
    cut_frames(pending, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1][0], static_cast<std::uint8_t>(kFrameBytes % 251));
    ASSERT_EQ(pending.size(), 5u);
    EXPECT_EQ(pending[0], static_cast<std::uint8_t>((2 * kFrameBytes) % 251));
    out.clear();
    // Five bytes are less than a frame, so a second cut sends nothing.
    cut_frames(pending, out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace kivo::audio
