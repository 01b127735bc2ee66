// Speech synthesis against a fake voice page and a manual clock: the request per chunk, the order
// of chunks and blocks, the retry after a refused token, the listener going away, the final
// statuses, the bound on a stalled stream and the listener's stop signal.
#include "grok/synthesis.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bridge/bridges.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_voice_page.hpp"
#include "support/manual_clock.hpp"
#include "support/service_state.hpp"

namespace kivo::grok {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeShell;
using test::FakeVoicePage;
using Bytes = std::vector<std::uint8_t>;
using Result = std::expected<void, VoiceError>;

Endpoints test_endpoints() {
    Endpoints e;
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_cluster_base = "https://cluster.voice.localhost";
    return e;
}

Bytes bytes(std::size_t n, std::uint8_t seed) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

class SynthesisTest : public ::testing::Test, protected test::ServiceState {
  protected:
    SynthesisTest() : ServiceState(test_endpoints()) { page.make_ready(); }

    // Runs the synthesis on a thread of its own; the test keeps the sink's receiving end.
    std::future<Result> start(std::vector<std::string> chunks, std::string voice = "eve") {
        auto [tx, rx] = make_channel<PcmBlock>();
        audio = std::move(rx);
        return std::async(std::launch::async,
                          [this, chunks = std::move(chunks), voice = std::move(voice),
                           tx = std::move(tx)]() mutable {
                              return synthesize_speech(state, chunks, voice, std::move(tx), &stop);
                          });
    }
    // Every block the sink received, until it ended.
    std::vector<Bytes> received() {
        std::vector<Bytes> out;
        while (auto b = audio.recv(clock)) out.push_back(std::move(*b));
        return out;
    }
    static Result finish(std::future<Result>& f) {
        if (f.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "the synthesis did not end";
            return std::unexpected(VoiceError::NoAnswer);
        }
        return f.get();
    }

    FakeVoicePage page{*shell, *state.bridges};
    Receiver<PcmBlock> audio;
    // The listener's stop signal: stop_gen leaving its value at the start.
    WatchChangedFrom<std::uint64_t> stop{state.stop_gen, state.stop_gen.get()};
};

TEST_F(SynthesisTest, EachChunkIsOneRequestAndOnlyTheFirstAsksForLowLatency) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<int> latency;
    };
    for (const Case& c : {Case{{"Một câu."}, {1}}, Case{{"Một.", "Hai.", "Ba."}, {1, 0, 0}}}) {
        SCOPED_TRACE(c.chunks.size());
        page.reset();
        page.set_script([](std::size_t n, const auto&) {
            return FakeVoicePage::Reply{{bytes(3, static_cast<std::uint8_t>(n))}, 200};
        });
        auto run = start(c.chunks, "ara");
        EXPECT_TRUE(finish(run).has_value());
        EXPECT_EQ(received().size(), c.chunks.size());

        const auto requests = page.requests();
        ASSERT_EQ(requests.size(), c.chunks.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& r = requests[i];
            EXPECT_EQ(r.url, "https://console.voice.localhost:9002/v1/tts");
            EXPECT_EQ(r.init["method"], "POST");
            EXPECT_EQ(r.init["headers"]["x-cluster"], "https://cluster.voice.localhost");
            EXPECT_EQ(r.init["headers"]["content-type"], "application/json");
            EXPECT_TRUE(r.authorization().starts_with("DPoP tok-"));
            EXPECT_FALSE(r.init["headers"].value("dpop", "").empty());
            EXPECT_EQ(r.body["optimize_streaming_latency"], c.latency[i]);
            EXPECT_EQ(r.body["text"], c.chunks[i]);
        }
        // The whole body, members in ascending name order, compact.
        EXPECT_EQ(requests[0].init["body"].get<std::string>(),
                  R"({"language":"auto","optimize_streaming_latency":1,)"
                  R"("output_format":{"codec":"pcm","sample_rate":24000},"speed":1,)"
                  R"("text":")" +
                      c.chunks[0] + R"(","text_normalization":true,"voice_id":"ara"})");
    }
}

TEST_F(SynthesisTest, ChunksAreRequestedOnlyAfterThePreviousFinalAnswer) {
    auto run = start({"Một.", "Hai."});
    auto first = page.request(0);
    ASSERT_TRUE(first);
    page.chunk(first->id, bytes(5, 1));
    // Its audio has come through, but not its final answer: no second request yet.
    ASSERT_TRUE(audio.recv(clock));
    EXPECT_EQ(page.requests().size(), 1u);
    page.done(first->id, 200);
    auto second = page.request(1);
    ASSERT_TRUE(second);
    page.chunk(second->id, bytes(5, 2));
    page.done(second->id, 200);
    EXPECT_TRUE(finish(run).has_value());
}

TEST_F(SynthesisTest, BlocksReachTheSinkInOrderWithTheirLengths) {
    const std::vector<std::vector<Bytes>> per_chunk = {
        {bytes(1, 10), bytes(2001, 20), bytes(3, 30)}, {bytes(4799, 40), bytes(2, 50)}};
    page.set_script([&](std::size_t n, const auto&) {
        return FakeVoicePage::Reply{per_chunk.at(n), 200};
    });
    auto run = start({"Một.", "Hai."});
    EXPECT_TRUE(finish(run).has_value());
    std::vector<Bytes> expected = per_chunk[0];
    expected.insert(expected.end(), per_chunk[1].begin(), per_chunk[1].end());
    EXPECT_EQ(received(), expected);
}

TEST_F(SynthesisTest, ARefusedTokenIsRetriedOnceWithANewOne) {
    struct Case {
        std::vector<int> statuses;  // final status of each attempt
        Result result;
    };
    for (const Case& c :
         {Case{{401, 200}, Result{}}, Case{{401, 401}, std::unexpected(VoiceError::SignedOut)}}) {
        SCOPED_TRACE(c.statuses[1]);
        page.reset();
        // A fresh token in the cache: the first attempt uses it without asking.
        ASSERT_TRUE(fetch_access_token(state, true).has_value());
        page.set_script([&](std::size_t n, const auto&) {
            const int status = c.statuses.at(n);
            std::vector<Bytes> audio;
            if (status == 200) audio.push_back(bytes(7, 1));
            return FakeVoicePage::Reply{audio, status};
        });
        auto run = start({"Một."});
        EXPECT_EQ(finish(run), c.result);
        const auto requests = page.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].authorization(), "DPoP tok-1");
        EXPECT_EQ(requests[1].authorization(), "DPoP tok-2");
        EXPECT_EQ(page.token_requests(), 2);
        EXPECT_EQ(requests[1].body, requests[0].body);
        // A new token refused too leaves none behind for the next job.
        EXPECT_EQ(state.token_cache.fresh(clock.now()).has_value(), c.result.has_value());
    }
}

TEST_F(SynthesisTest, FinalAnswersOtherThanAudioAreFailures) {
    struct Case {
        const char* what;
        int token_status;
        int status;
        VoiceError error;
        std::size_t requests;
    };
    const Case cases[] = {
        {"200 without bytes", 200, 200, VoiceError::NoAnswer, 1},
        {"rate limited", 200, 429, VoiceError::RateLimited, 1},
        {"server error", 200, 500, VoiceError::Unreachable, 1},
        {"no answer from the page", 200, 0, VoiceError::Unreachable, 1},
        {"forbidden", 200, 403, VoiceError::Unreachable, 1},
        // The signed-out answer empties the token cache, so the next case finds no token either.
        {"signed out at the token", 401, 200, VoiceError::SignedOut, 0},
        {"token service down", 503, 200, VoiceError::Unreachable, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page.reset();
        page.set_token_status(c.token_status);
        ASSERT_TRUE(fetch_access_token(state, true) || c.token_status != 200);
        page.set_script([&](std::size_t, const auto&) {
            return FakeVoicePage::Reply{{}, c.status};
        });
        auto run = start({"Một.", "Hai."});
        EXPECT_EQ(finish(run), Result(std::unexpected(c.error)));
        EXPECT_EQ(page.requests().size(), c.requests);
        EXPECT_TRUE(received().empty());
    }
}

TEST_F(SynthesisTest, AListenerGoneDuringAChunkAbortsItAndRequestsNoMore) {
    auto run = start({"Một.", "Hai.", "Ba."});
    auto first = page.request(0);
    ASSERT_TRUE(first);
    page.chunk(first->id, bytes(9, 1));
    page.done(first->id, 200);
    auto second = page.request(1);
    ASSERT_TRUE(second);
    page.chunk(second->id, bytes(9, 2));
    ASSERT_TRUE(audio.recv(clock));
    ASSERT_TRUE(audio.recv(clock));
    audio.close();
    EXPECT_TRUE(page.aborted().empty());
    // The next block finds nobody listening: the stream is aborted and the task ends quietly.
    page.chunk(second->id, bytes(9, 3));
    EXPECT_TRUE(finish(run).has_value());
    EXPECT_EQ(page.aborted(), std::vector<std::uint64_t>{second->id});
    EXPECT_EQ(page.requests().size(), 2u);
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

TEST_F(SynthesisTest, AStopWhileTheServiceIsSilentAbortsAtOnceAndRequestsNoMore) {
    auto run = start({"Một.", "Hai."});
    auto first = page.request(0);
    ASSERT_TRUE(first);
    page.chunk(first->id, bytes(4, 1));
    ASSERT_TRUE(audio.recv(clock));
    // The service says nothing more for now; the listener stops without the clock moving.
    clock.wait_for_timed_waiters(1);
    state.stop_gen.set(state.stop_gen.get() + 1);
    EXPECT_TRUE(finish(run).has_value());
    EXPECT_EQ(page.aborted(), std::vector<std::uint64_t>{first->id});
    EXPECT_EQ(page.requests().size(), 1u);
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
    // A block that was on its way is not delivered: nobody plays it.
    page.chunk(first->id, bytes(4, 2));
    EXPECT_TRUE(received().empty());
}

TEST_F(SynthesisTest, AStreamSilentForTwentySecondsIsGivenUp) {
    auto run = start({"Một.", "Hai."});
    auto first = page.request(0);
    ASSERT_TRUE(first);
    page.chunk(first->id, bytes(4, 1));
    ASSERT_TRUE(audio.recv(clock));
    // Each event starts the 20 s again; then nothing more comes (a reloaded page never answers).
    clock.wait_for_timed_waiters(1);
    clock.advance(TTS_STALL_LIMIT - 1ms);
    EXPECT_EQ(run.wait_for(50ms), std::future_status::timeout);
    clock.advance(1ms);
    EXPECT_EQ(finish(run), Result(std::unexpected(VoiceError::Unreachable)));
    EXPECT_EQ(page.aborted(), std::vector<std::uint64_t>{first->id});
    EXPECT_EQ(page.requests().size(), 1u);
    EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
}

}  // namespace
}  // namespace kivo::grok
