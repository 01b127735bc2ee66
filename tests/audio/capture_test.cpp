// Starting, finishing and dropping a capture through a fake audio host.
#include "audio/capture.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "audio/stream_watch.hpp"
#include "support/fake_audio_host.hpp"
#include "support/run_on_manual_clock.hpp"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioHost;

// The consumer's side: each capture gets a fresh channel; the sizes of every frame received so
// far, over all captures, in order.
struct Sinks {
    Receiver<Frame> frames;
    std::vector<std::size_t> received;
    std::mutex mutex;
    std::vector<float> levels;

    Sender<Frame> frame_sender() {
        sizes();
        auto [tx, rx] = make_channel<Frame>();
        frames = std::move(rx);
        return std::move(tx);
    }
    LevelSink level_sink() {
        return [this](float l) {
            std::lock_guard lock(mutex);
            levels.push_back(l);
        };
    }
    const std::vector<std::size_t>& sizes() {
        while (auto f = frames.try_recv()) received.push_back(f->size());
        return received;
    }
    // True once the capture has let go of its sender and every frame was taken.
    bool ended() {
        sizes();
        return frames.closed();
    }
};

TEST(StartCapture, ReportsEachFailureWithItsText) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioHost&)> setup;
        std::string error;
        bool opened;
    };
    const Case cases[] = {
        {"no device", [](auto& h) { h.input_device.reset(); }, "no input device", false},
        {"config", [](auto& h) { h.input_cfg = std::unexpected("device busy"); }, "device busy",
         false},
        {"U8", [](auto& h) { h.input_cfg->format = SampleFormat::U8; },
         "unsupported sample format U8", false},
        {"F64", [](auto& h) { h.input_cfg->format = SampleFormat::F64; },
         "unsupported sample format F64", false},
        {"open", [](auto& h) { h.open_error = "cannot open"; }, "cannot open", false},
        {"start", [](auto& h) { h.start_error = "cannot start"; }, "cannot start", true},
        {"thread", [](auto& h) { h.throw_on_query = true; }, "mic thread ended", false},
    };
    for (const auto& c : cases) {
        FakeAudioHost host;
        c.setup(host);
        Sinks sinks;
        auto capture = start_capture(host, sinks.frame_sender(), sinks.level_sink());
        ASSERT_FALSE(capture.has_value()) << c.name;
        EXPECT_EQ(capture.error(), c.error) << c.name;
        EXPECT_TRUE(sinks.ended()) << c.name;
        ASSERT_EQ(host.streams().size(), c.opened ? 1u : 0u) << c.name;
        if (c.opened) {
            EXPECT_TRUE(host.last_stream()->is_closed()) << c.name;
        }
    }
}

TEST(StartCapture, OpensTheDefaultDeviceWithItsOwnRateAndChannels) {
    FakeAudioHost host;
    host.input_cfg = StreamConfig{44100, 3, SampleFormat::I16};
    Sinks sinks;
    auto capture = start_capture(host, sinks.frame_sender(), sinks.level_sink());
    ASSERT_TRUE(capture.has_value()) << capture.error();
    auto stream = host.last_stream();
    EXPECT_TRUE(stream->is_started());
    EXPECT_EQ(stream->config.rate, 44100u);
    EXPECT_EQ(stream->config.channels, 3u);
    EXPECT_EQ(stream->config.format, SampleFormat::I16);
}

TEST(StartCapture, GivesUpOnADeviceThatDoesNotStartWithinThreeSeconds) {
    test::ManualClock clock;
    FakeAudioHost host;
    host.hold_start = true;  // a sound server that does not answer
    Sinks sinks;
    const auto t0 = clock.now();
    auto capture = test::run_on_manual_clock(clock, [&] {
        return start_capture(host, sinks.frame_sender(), sinks.level_sink(), clock);
    });
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error(), "mic thread did not start");
    EXPECT_EQ(clock.now() - t0, 3s);
    EXPECT_TRUE(sinks.ended());
    auto stream = host.wait_stream();  // the start may have given up before the thread got there
    ASSERT_TRUE(stream);
    stream->release_start();  // the server wakes up: the abandoned capture closes its stream
    EXPECT_TRUE(stream->wait_closed());
    EXPECT_FALSE(stream->deliver(std::vector<float>(960, 0.3f)));
    EXPECT_TRUE(sinks.sizes().empty());
}

// 48 kHz stereo float, buffers of 10 ms.
struct RunningCapture : ::testing::Test {
    test::ManualClock clock;
    FakeAudioHost host;
    Sinks sinks;
    std::optional<CaptureHandle> handle;
    std::shared_ptr<FakeAudioHost::Stream> stream;
    std::vector<float> buffer = std::vector<float>(960, 0.3f);

    void SetUp() override {
        auto capture = start_capture(host, sinks.frame_sender(), sinks.level_sink(), clock);
        ASSERT_TRUE(capture.has_value()) << capture.error();
        handle.emplace(std::move(*capture));
        stream = host.last_stream();
    }
    void deliver(int buffers) {
        for (int i = 0; i < buffers; ++i) ASSERT_TRUE(stream->deliver(buffer));
    }
};

TEST_F(RunningCapture, FinishingFiftyMillisecondsAfterAFrameDeliversHalfAFrame) {
    deliver(10);  // 1601 samples: one frame
    deliver(5);   // + 800
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200}));
    EXPECT_FALSE(sinks.ended());
    finish_capture(std::move(*handle));
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200, 1602}));
    EXPECT_TRUE(sinks.ended());
    EXPECT_TRUE(stream->is_closed());
    EXPECT_FALSE(stream->deliver(buffer));  // no callback after the stop
    EXPECT_EQ(sinks.levels.size(), 15u);
}

TEST_F(RunningCapture, FinishingRightAfterAFullFrameDeliversNothingMore) {
    host.input_cfg = StreamConfig{16000, 1, SampleFormat::F32};
    handle.reset();
    SetUp();
    std::vector<float> exact(1599, 0.1f);  // 1 leading zero + 1599 = one frame exactly
    ASSERT_TRUE(stream->deliver(exact));
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200}));
    finish_capture(std::move(*handle));
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200}));
}

TEST_F(RunningCapture, DroppingTheHandleDeliversNoFinalFrame) {
    deliver(15);
    handle.reset();
    EXPECT_TRUE(stream->is_closed());
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200}));
    EXPECT_TRUE(sinks.ended());
}

TEST_F(RunningCapture, FinishingEndsTheFramesEvenWhenTheDeviceWillNotClose) {
    deliver(5);
    stream->hold_close();  // a source that stopped delivering: the library's close hangs
    const auto t0 = clock.now();
    test::run_on_manual_clock(clock, [&] {
        finish_capture(std::move(*handle));
        return 0;
    });
    EXPECT_LE(clock.now() - t0, 1s);
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{1602}));
    EXPECT_TRUE(sinks.ended());
    EXPECT_FALSE(stream->is_closed());
    stream->release_close();
    EXPECT_TRUE(stream->wait_closed());
}

TEST_F(RunningCapture, EachCaptureStartsFromAFreshState) {
    deliver(5);
    finish_capture(std::move(*handle));
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{1602}));  // 801 samples
    SetUp();
    deliver(5);  // again one leading zero and 800 samples: nothing carried over
    finish_capture(std::move(*handle));
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{1602, 1602}));
}

// Waits (really, up to 10 s) until the capture reports a failure; its reason.
std::optional<std::string> failure_of(CaptureHandle& handle) {
    std::optional<std::string> reason;
    failed(handle).recv_until(system_clock(), system_clock().now() + 10s, reason);
    return reason;
}

// The sound server goes away (the library says so) or hangs (the stream just goes quiet): the
// capture closes its stream at once and says why; the handle still stops cleanly after.
TEST_F(RunningCapture, AStreamThatFailsOrGoesQuietIsClosedAndReported) {
    struct Case {
        const char* name;
        std::function<void(RunningCapture&)> fail;
        std::string reason;
    };
    const Case cases[] = {
        {"server gone",
         [](RunningCapture& t) { ASSERT_TRUE(t.stream->fail("Connection terminated")); },
         "Connection terminated"},
        {"server hung",
         [](RunningCapture& t) {
             // Buffers keep it alive however far apart, as long as each comes within 2 s.
             for (int i = 0; i < 3; ++i) {
                 ASSERT_TRUE(t.clock.wait_for_timed_waiters(1, 10s));
                 t.clock.advance(1900ms);
                 t.deliver(1);
             }
             ASSERT_TRUE(t.clock.wait_for_timed_waiters(1, 10s));
             t.clock.advance(1999ms);
             ASSERT_TRUE(t.clock.wait_for_timed_waiters(1, 10s));
             EXPECT_FALSE(failed(*t.handle).ready());
             t.clock.advance(1ms);
         },
         std::string(STALLED_REASON)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handle.reset();
        host.stall_bound = 2s;
        SetUp();
        deliver(12);
        EXPECT_FALSE(failed(*handle).ready());
        c.fail(*this);
        EXPECT_EQ(failure_of(*handle), c.reason);
        EXPECT_TRUE(stream->is_closed());
        EXPECT_FALSE(stream->deliver(buffer));
        finish_capture(std::move(*handle));
        handle.reset();
        EXPECT_TRUE(sinks.ended());
    }
    EXPECT_EQ(sinks.sizes(), (std::vector<std::size_t>{3200, 642, 3200, 1602}));
}

}  // namespace
}  // namespace kivo::audio
