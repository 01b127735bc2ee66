// Starting, feeding, finishing and dropping a player through a fake audio host.
#include "audio/player.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio/stream_watch.hpp"
#include "support/fake_audio_host.hpp"
#include "support/manual_clock.hpp"
#include "support/pcm.hpp"
#include "support/run_on_manual_clock.hpp"

namespace kivo::audio {
namespace {

using namespace std::chrono_literals;
using test::FakeAudioHost;

using test::pcm_of;

TEST(StartPlayer, ReportsEachFailureWithItsText) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioHost&)> setup;
        std::string error;
        bool opened;
    };
    const Case cases[] = {
        {"no device", [](auto& h) { h.output_device.reset(); }, "no output device", false},
        {"config", [](auto& h) { h.output_cfg = std::unexpected("gone"); }, "gone", false},
        {"U32", [](auto& h) { h.output_cfg->format = SampleFormat::U32; },
         "unsupported sample format U32", false},
        {"I64", [](auto& h) { h.output_cfg->format = SampleFormat::I64; },
         "unsupported sample format I64", false},
        {"open", [](auto& h) { h.open_error = "cannot open"; }, "cannot open", false},
        {"start", [](auto& h) { h.start_error = "cannot start"; }, "cannot start", true},
        {"thread", [](auto& h) { h.throw_on_query = true; }, "player thread ended", false},
    };
    for (const auto& c : cases) {
        FakeAudioHost host;
        c.setup(host);
        auto player = start_player(host);
        ASSERT_FALSE(player.has_value()) << c.name;
        EXPECT_EQ(player.error(), c.error) << c.name;
        ASSERT_EQ(host.streams().size(), c.opened ? 1u : 0u) << c.name;
        if (c.opened) {
            EXPECT_TRUE(host.last_stream()->wait_closed()) << c.name;
        }
    }
}

TEST(StartPlayer, GivesUpOnADeviceThatDoesNotStartWithinThreeSeconds) {
    test::ManualClock clock;
    FakeAudioHost host;
    host.hold_start = true;  // a sound server that does not answer
    const auto t0 = clock.now();
    auto player = test::run_on_manual_clock(clock, [&] { return start_player(host, clock); });
    ASSERT_FALSE(player.has_value());
    EXPECT_EQ(player.error(), "player thread did not start");
    EXPECT_EQ(clock.now() - t0, 3s);
    auto stream = host.wait_stream();  // the start may have given up before the thread got there
    ASSERT_TRUE(stream);
    stream->release_start();  // the server wakes up: the abandoned player closes its stream
    EXPECT_TRUE(stream->wait_closed());
}

TEST(Player, PlaysEachInputSampleTwiceOnBothChannelsOfA48KilohertzDevice) {
    FakeAudioHost host;  // 48 kHz stereo float
    auto player = start_player(host);
    ASSERT_TRUE(player.has_value()) << player.error();
    auto stream = host.last_stream();
    const auto bytes = pcm_of({16384, 16384, -8192});
    push_pcm(*player, std::span(bytes).first(3));  // split inside the second sample
    push_pcm(*player, std::span(bytes).subspan(3));
    const auto out = stream->pull<float>(16);
    const std::vector<float> expected = {0.0f, 0.0f, 0.25f,  0.25f,  0.5f,   0.5f,   0.5f, 0.5f,
                                         0.5f, 0.5f, 0.125f, 0.125f, -0.25f, -0.25f, 0.0f, 0.0f};
    EXPECT_EQ(out, expected);
}

TEST(Player, ResamplesForA16KilohertzDeviceWithItsFilter) {
    FakeAudioHost host;
    host.output_cfg = StreamConfig{16000, 1, SampleFormat::I16};
    auto player = start_player(host);
    ASSERT_TRUE(player.has_value()) << player.error();
    std::vector<std::int16_t> tone(2400, 16384);  // 100 ms at 24 kHz
    push_pcm(*player, pcm_of(tone));
    auto out = host.last_stream()->pull<std::int16_t>(1700);
    // step 1.5: 1600 samples for 100 ms (plus the leading zero), then silence.
    // alpha 2/3 rounds the step off: filtered inputs 1/3 and 4/9 of 0.5, the output halfway.
    const float s1 = 0.5f * 2.0f / 3.0f, s2 = s1 + (0.5f - s1) * 2.0f / 3.0f;
    EXPECT_EQ(out[0], 0);
    EXPECT_NEAR(out[1], (s1 + 0.5f * (s2 - s1)) * 32768.0f, 1.0f);
    EXPECT_EQ(out[100], 16384);  // settled at 0.5
    EXPECT_NE(out[1600], 0);
    EXPECT_EQ(out[1601], 0);
}

TEST(Player, DrainedFiresAfterTheLastQueuedSampleIsTaken) {
    FakeAudioHost host;
    host.output_cfg = StreamConfig{24000, 1, SampleFormat::F32};
    auto player = start_player(host);
    ASSERT_TRUE(player.has_value());
    auto stream = host.last_stream();
    push_pcm(*player, pcm_of(std::vector<std::int16_t>(999, 100)));  // 1000 samples queued
    finish(*player);
    stream->pull<float>(480);
    stream->pull<float>(480);
    EXPECT_FALSE(drained(*player).ready());
    stream->pull<float>(480);
    EXPECT_TRUE(drained(*player).ready());
    EXPECT_TRUE(drained(*player).recv().has_value());
}

TEST(Player, FinishWithNothingQueuedDrainsAtTheNextBuffer) {
    FakeAudioHost host;
    auto player = start_player(host);
    ASSERT_TRUE(player.has_value());
    finish(*player);
    EXPECT_FALSE(drained(*player).ready());
    host.last_stream()->pull<float>(960);
    EXPECT_TRUE(drained(*player).ready());
}

// A long block is decoded and resampled before the player's lock is taken: the device callback
// waits at most for the hand-over, never for the resampling.
TEST(Player, PushingALongBlockDoesNotHoldUpTheDeviceCallback) {
    using Steady = std::chrono::steady_clock;
    FakeAudioHost host;  // 48 kHz stereo float
    auto player = start_player(host);
    ASSERT_TRUE(player.has_value());
    auto stream = host.last_stream();
    const auto block = pcm_of(std::vector<std::int16_t>(24000 * 10, 1000));  // 10 s
    const auto t0 = Steady::now();
    push_pcm(*player, block);
    const auto one_push = Steady::now() - t0;

    std::atomic<bool> started = false, pushing = true;
    std::thread pusher([&] {
        started = true;
        for (int i = 0; i < 6; ++i) push_pcm(*player, block);
        pushing = false;
    });
    while (!started) std::this_thread::yield();
    std::vector<Steady::duration> waits;
    while (pushing) {
        const auto t = Steady::now();
        stream->pull<float>(960);
        waits.push_back(Steady::now() - t);
    }
    pusher.join();
    ASSERT_FALSE(waits.empty());
    std::sort(waits.begin(), waits.end());
    // Held up by the resampling, a device buffer would wait about half a push on average.
    EXPECT_LT(waits[waits.size() / 2] * 20, one_push);
}

TEST(Player, DroppingTheHandleClosesTheStreamWithoutWaitingForIt) {
    FakeAudioHost host;
    auto started = start_player(host);
    ASSERT_TRUE(started.has_value());
    std::optional<PlayerHandle> player(std::move(*started));
    auto stream = host.last_stream();
    push_pcm(*player, pcm_of(std::vector<std::int16_t>(48000, 1000)));  // 2 s queued
    stream->hold_close();                                               // a device slow to let go
    player.reset();  // returns although the close cannot finish yet
    ASSERT_TRUE(stream->wait_closing());
    EXPECT_EQ(stream->pull<float>(4), std::vector<float>(4, 0.0f));  // no more callbacks
    EXPECT_FALSE(stream->is_closed());
    stream->release_close();
    EXPECT_TRUE(stream->wait_closed());
}

// The sound server goes away (the library says so) or hangs (the stream goes quiet for 2 s): the
// player closes its stream at once and says why, and what was queued never drains.
TEST(Player, AStreamThatFailsOrGoesQuietIsClosedAndReported) {
    struct Case {
        const char* name;
        std::function<void(test::ManualClock&, FakeAudioHost::Stream&)> fail;
        std::string reason;
    };
    const Case cases[] = {
        {"server gone",
         [](auto&, auto& stream) { ASSERT_TRUE(stream.fail("Connection terminated")); },
         "Connection terminated"},
        {"server hung",
         [](auto& clock, auto& stream) {
             ASSERT_TRUE(clock.wait_for_timed_waiters(1, 10s));
             clock.advance(1500ms);
             stream.template pull<float>(960);  // a buffer: the 2 s start again
             clock.advance(1999ms);
             // Woken at the first buffer's bound, the watch waits again: not quiet for long enough.
             ASSERT_TRUE(clock.wait_for_timed_waiters(1, 10s));
             clock.advance(1ms);
         },
         std::string(STALLED_REASON)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualClock clock;
        FakeAudioHost host;
        host.stall_bound = 2s;
        auto player = start_player(host, clock);
        ASSERT_TRUE(player.has_value());
        auto stream = host.last_stream();
        push_pcm(*player, pcm_of(std::vector<std::int16_t>(48000, 1000)));  // 2 s queued
        finish(*player);
        stream->pull<float>(960);
        c.fail(clock, *stream);
        std::optional<std::string> reason;
        failed(*player).recv_until(system_clock(), system_clock().now() + 10s, reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_TRUE(stream->is_closed());
        EXPECT_FALSE(drained(*player).ready());
    }
}

}  // namespace
}  // namespace kivo::audio
