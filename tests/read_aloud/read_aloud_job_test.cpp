// The read-aloud job through its real wiring (dispatcher, speak_test command, synthesis, player)
// against a fake voice page, a fake audio device and a fake desktop on a manual clock: what the
// HUD shows, what the speakers play, Esc in every phase, and the failures.
#include "read_aloud/read_aloud_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/job_wiring.hpp"
#include "audio/player.hpp"
#include "bridge/bridges.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "hotkeys/dispatcher.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "support/desktop_fakes.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_shell.hpp"
#include "support/fake_voice_page.hpp"
#include "support/manual_clock.hpp"
#include "support/pcm.hpp"
#include "support/service_state.hpp"

namespace kivo::read_aloud {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using test::FakeVoicePage;
using Bytes = std::vector<std::uint8_t>;
using Rows = std::vector<std::string>;

const std::string LOADING = "speaking||Đang tải giọng đọc…";
const std::string PLAYING = "speaking||Đang đọc · Esc để dừng";
const std::string HIDDEN = "hidden||";

Endpoints test_endpoints() {
    Endpoints e;
    e.voice_console_origin = "https://console.voice.localhost:9002";
    e.voice_domain = "voice.localhost";
    return e;
}

// Speech-like samples, never 0, so played audio is told apart from silence.
std::vector<std::int16_t> samples(std::size_t n, int seed) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>(((i * 37 + seed * 101) % 2000) + 100);
    return out;
}

// Text that splits into three chunks: a short first one, then two more.
std::string three_chunk_text() {
    return std::string(200, 'a') + ". " + std::string(1500, 'b') + ". " + std::string(100, 'c') +
           ".";
}

// Waits (really) until `done` holds, at most `limit`.
template <typename P>
bool eventually(P done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(200us);
    }
    return true;
}

class ReadAloudJobTest : public ::testing::Test, protected test::ServiceState {
  protected:
    ReadAloudJobTest() : ServiceState(test_endpoints()) {
        state.jobs.hide_hud = hide_hud;  // Esc as start-up wires it
        shell->add_window("hud");
        shell->add_window("main");
        shell->set_display(DisplayInfo{0, 0, 1920, 1080, 1.0});
        // The device's own rate: what is played is the samples themselves (after one 0.0).
        audio_host.output_cfg = audio::StreamConfig{24000, 1, audio::SampleFormat::F32};
        page.make_ready();
        install_jobs(env);
        shell->clear_calls();
    }
    ~ReadAloudJobTest() override {
        // Ends what still waits on the clock (the HUD's own hides) before the state goes.
        clock.advance(1h);
        runtime.join_all();
    }

    // What the HUD was told, in order, as "mode|text|note".
    Rows rows() const {
        Rows out;
        for (const auto& c : shell->calls("emit")) {
            if (c.label != "hud" || c.args["name"] != "hud") continue;
            const auto& p = c.args["payload"];
            out.push_back(p["mode"].get<std::string>() + "|" + p["text"].get<std::string>() + "|" +
                          p["note"].get<std::string>());
        }
        return out;
    }
    bool row_shown(const std::string& row) const {
        const Rows r = rows();
        return std::find(r.begin(), r.end(), row) != r.end();
    }

    TaskHandle read(std::string text) {
        const std::uint64_t generation = bump_stop_gen(state);
        return runtime.spawn([this, text, generation] { read_aloud(env, text, generation); });
    }
    // Moves the manual clock 1 ms at a time, only while something waits on it, until `done`.
    template <typename P>
    bool pump_until(P done) {
        return eventually([&] {
            if (done()) return true;
            if (clock.timed_waiters_now() > 0) clock.advance(1ms);
            return false;
        });
    }
    std::shared_ptr<test::FakeAudioHost::Stream> player_stream() {
        EXPECT_TRUE(eventually([&] { return audio_host.last_stream() != nullptr; }));
        return audio_host.last_stream();
    }
    // Pulls device buffers until the job has ended; the non-silent samples that were played.
    std::vector<float> play_out(const TaskHandle& job) {
        auto stream = player_stream();
        std::vector<float> heard;
        EXPECT_TRUE(eventually([&] {
            for (float s : stream->pull<float>(480))
                if (s != 0.0f) heard.push_back(s);
            return job.finished();
        }));
        return heard;
    }
    static std::vector<float> as_played(const std::vector<std::vector<std::int16_t>>& parts) {
        std::vector<float> out;
        for (const auto& part : parts)
            for (auto s : part) out.push_back(static_cast<float>(s) / 32768.0f);
        return out;
    }
    static void expect_same_audio(const std::vector<float>& heard,
                                  const std::vector<float>& expected) {
        ASSERT_EQ(heard.size(), expected.size());
        for (std::size_t i = 0; i < heard.size(); ++i)
            ASSERT_NEAR(heard[i], expected[i], 1e-6) << "sample " << i;
    }

    FakeVoicePage page{*shell, *state.bridges};
    test::FakeAudioHost audio_host;
    test::FakeDesktop desktop{clock};
    TextIo text{clock, runtime, desktop.clipboard_factory(), desktop.key_factory()};
    JobEnv env{state, text, audio_host};
};

TEST_F(ReadAloudJobTest, ADoubleTapReadsTheSelectionAndHidesOncePlayed) {
    desktop.clipboard = "cũ";
    desktop.on_step = [this](const std::string& step) {
        if (step != "click:c") return;
        std::lock_guard lock(desktop.mutex_);
        desktop.clipboard = "  Xin chào thế giới.\n";
    };
    const auto first = samples(2400, 1);
    const auto second = samples(2401, 2);
    // Blocks of odd length: a sample is split between them.
    Bytes pcm = test::pcm_of(first);
    const Bytes tail = test::pcm_of(second);
    pcm.insert(pcm.end(), tail.begin(), tail.end());
    page.set_script([&](std::size_t, const auto&) {
        return FakeVoicePage::Reply{
            {Bytes(pcm.begin(), pcm.begin() + 4801), Bytes(pcm.begin() + 4801, pcm.end())}, 200};
    });

    const TaskHandle job = dispatch_action(state, Action::Listen);
    ASSERT_TRUE(pump_until([&] { return !page.requests().empty(); }));
    const auto heard = play_out(job);

    expect_same_audio(heard, as_played({first, second}));
    const auto request = page.requests().at(0);
    EXPECT_EQ(request.body["text"], "Xin chào thế giới.");
    EXPECT_EQ(request.body["voice_id"], "eve");
    EXPECT_EQ(rows(), (Rows{LOADING, PLAYING, HIDDEN}));
    EXPECT_TRUE(player_stream()->wait_closed());
    EXPECT_EQ(desktop.clipboard_now(), "cũ");
}

TEST_F(ReadAloudJobTest, NothingSelectedAsksForASelection) {
    const TaskHandle job = dispatch_action(state, Action::Listen);
    ASSERT_TRUE(pump_until([&] { return job.finished(); }));
    EXPECT_EQ(rows(), Rows{"error|Chưa bôi đen chữ nào|Bôi đen một đoạn rồi chạm đôi Shift phải"});
    EXPECT_TRUE(audio_host.streams().empty());
    EXPECT_EQ(page.token_requests(), 0);
    // The HUD hides its error itself.
    clock.advance(ERROR_HIDE_AFTER);
    EXPECT_TRUE(eventually([&] { return !shell->calls("hide").empty(); }));
    EXPECT_EQ(rows().back(), HIDDEN);
}

TEST_F(ReadAloudJobTest, SpeakTestReadsTheSampleWithTheStoredVoice) {
    Prefs prefs;
    prefs.voice = "ara";
    state.replace_prefs(prefs);
    const std::uint64_t before = state.stop_gen.get();

    std::optional<CommandResult> reply;
    route_command(state, CommandCall{"main", "kivo://app/index.html", "speak_test", json::object()},
                  [&](CommandResult r) { reply = std::move(r); });
    // Answered at once: nothing can have played, the request has not even been answered.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->value(), json(nullptr));
    EXPECT_EQ(state.stop_gen.get(), before + 1);

    const auto request = page.request(0);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body["text"], std::string(SPEAK_TEST_SENTENCE));
    EXPECT_EQ(request->body["voice_id"], "ara");
    EXPECT_EQ(request->body["optimize_streaming_latency"], 1);
    const auto pcm = samples(1200, 3);
    page.chunk(request->id, test::pcm_of(pcm));
    page.done(request->id, 200);
    auto stream = player_stream();
    std::vector<float> heard;
    ASSERT_TRUE(eventually([&] {
        for (float s : stream->pull<float>(480))
            if (s != 0.0f) heard.push_back(s);
        return row_shown(HIDDEN);
    }));
    expect_same_audio(heard, as_played({pcm}));
    EXPECT_EQ(rows(), (Rows{LOADING, PLAYING, HIDDEN}));
}

TEST_F(ReadAloudJobTest, EscSilencesTheSpeakersAtOnceInEveryPhase) {
    enum class Phase { Loading, Playing, Draining };
    for (Phase phase : {Phase::Loading, Phase::Playing, Phase::Draining}) {
        SCOPED_TRACE(static_cast<int>(phase));
        page.reset();
        shell->clear_calls();
        const Bytes second_of_audio = test::pcm_of(samples(24000, 4));
        // Draining: the whole answer at once, so the only wait on the clock is the job's drain.
        if (phase == Phase::Draining) {
            page.set_script([&](std::size_t, const auto&) {
                return FakeVoicePage::Reply{{second_of_audio}, 200};
            });
        }
        const TaskHandle job = read("Một câu.");
        const auto request = page.request(0);
        ASSERT_TRUE(request);
        auto stream = player_stream();
        if (phase == Phase::Playing) page.chunk(request->id, second_of_audio);
        if (phase != Phase::Loading) {
            ASSERT_TRUE(eventually([&] { return row_shown(PLAYING); }));
        }
        if (phase == Phase::Draining) clock.wait_for_timed_waiters(1);
        ASSERT_FALSE(stream->is_closed());
        const std::size_t before_esc = rows().size();

        dispatch_action(state, Action::Escape);
        // The device closes while the synthesis is still waiting for the page.
        ASSERT_TRUE(stream->wait_closing());
        if (phase != Phase::Draining) {
            // The synthesis stops too, without waiting for the page's next block: the service
            // stops streaming for nobody.
            EXPECT_TRUE(page.wait_aborted(request->id));
        }
        ASSERT_TRUE(eventually([&] { return job.finished(); }));
        // After Esc only the dispatcher's hide: the job shows nothing more.
        const Rows all = rows();
        EXPECT_EQ(Rows(all.begin() + static_cast<std::ptrdiff_t>(before_esc), all.end()),
                  Rows{HIDDEN});
        EXPECT_EQ(all.front(), LOADING);
        EXPECT_EQ(row_shown(PLAYING), phase != Phase::Loading);
        EXPECT_EQ(page.requests().size(), 1u);
    }
}

// The sound server goes away (or hangs: the player says the same) while the job loads, plays or
// drains: its row shows at once, without waiting for the synthesis to notice, and nothing hides it
// early.
TEST_F(ReadAloudJobTest, ALostSoundDeviceShowsThePlaybackRowInEveryPhase) {
    const std::string lost = "error|Không phát được âm thanh|Kiểm tra loa hoặc tai nghe";
    enum class Phase { Loading, Playing, Draining };
    for (Phase phase : {Phase::Loading, Phase::Playing, Phase::Draining}) {
        SCOPED_TRACE(static_cast<int>(phase));
        page.reset();
        shell->clear_calls();
        const Bytes second_of_audio = test::pcm_of(samples(24000, 9));
        if (phase == Phase::Draining) {
            page.set_script([&](std::size_t, const auto&) {
                return FakeVoicePage::Reply{{second_of_audio}, 200};
            });
        }
        const TaskHandle job = read("Một câu.");
        const auto request = page.request(0);
        ASSERT_TRUE(request);
        auto stream = player_stream();
        if (phase == Phase::Playing) page.chunk(request->id, second_of_audio);
        if (phase != Phase::Loading) {
            ASSERT_TRUE(eventually([&] { return row_shown(PLAYING); }));
        }
        if (phase == Phase::Draining) clock.wait_for_timed_waiters(1);

        ASSERT_TRUE(stream->fail("Connection terminated"));
        EXPECT_TRUE(eventually([&] { return row_shown(lost); }));
        EXPECT_TRUE(stream->wait_closed());
        if (phase != Phase::Draining) {
            // The synthesis task ends at its next block, finding nobody listening.
            page.chunk(request->id, test::pcm_of(samples(480, 10)));
            EXPECT_TRUE(page.wait_aborted(request->id));
        }
        ASSERT_TRUE(eventually([&] { return job.finished(); }));
        Rows expected{LOADING};
        if (phase != Phase::Loading) expected.push_back(PLAYING);
        expected.push_back(lost);
        EXPECT_EQ(rows(), expected);
        clock.advance(ERROR_HIDE_AFTER);
        EXPECT_TRUE(eventually([&] { return rows().back() == HIDDEN; }));
    }
}

TEST_F(ReadAloudJobTest, AFailureBeforeAnyAudioShowsItsRow) {
    struct Case {
        const char* what;
        int token_status;
        int tts_status;
        std::string note;
        SignInStatus grok;
    };
    const Case cases[] = {
        {"signed out", 401, 200,
         "Chưa đăng nhập Grok (voice.localhost): mở Cài đặt từ khay hệ thống", SignInStatus::Out},
        {"rate limited", 200, 429, "Grok đang giới hạn lượt dùng, thử lại sau ít phút",
         SignInStatus::Unknown},
        {"unreachable", 200, 502, "Không kết nối được voice.localhost", SignInStatus::Unknown},
        {"empty answer", 200, 200, "Grok không trả lời được", SignInStatus::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page.reset();
        shell->clear_calls();
        state.set_grok_status(SignInStatus::Unknown);
        page.set_token_status(c.token_status);
        page.set_script([&](std::size_t, const auto&) {
            return FakeVoicePage::Reply{{}, c.tts_status};
        });
        const TaskHandle job = read(three_chunk_text());
        ASSERT_TRUE(eventually([&] { return job.finished(); }));
        EXPECT_EQ(rows(), (Rows{LOADING, "error|Không đọc được|" + c.note}));
        EXPECT_TRUE(player_stream()->wait_closed());
        EXPECT_LE(page.requests().size(), 1u);
        EXPECT_EQ(state.grok_status(), c.grok);
        const auto states = shell->calls("emit");
        const bool pushed = std::any_of(states.begin(), states.end(), [](const auto& e) {
            return e.label == "main" && e.args["name"] == "state" &&
                   e.args["payload"]["grok"] == "out";
        });
        EXPECT_EQ(pushed, c.grok == SignInStatus::Out);
        // The job leaves its error row to the HUD's own hide.
        clock.advance(ERROR_HIDE_AFTER);
        EXPECT_TRUE(eventually([&] { return !shell->calls("hide").empty(); }));
        EXPECT_EQ(rows().back(), HIDDEN);
    }
}

TEST_F(ReadAloudJobTest, RateLimitedOnTheThirdChunkPlaysTheFirstTwoThenHides) {
    const std::vector<std::vector<std::int16_t>> parts = {samples(1000, 6), samples(1500, 7)};
    page.set_script([&](std::size_t n, const auto&) {
        if (n < parts.size()) return FakeVoicePage::Reply{{test::pcm_of(parts[n])}, 200};
        return FakeVoicePage::Reply{{}, 429};
    });
    const TaskHandle job = read(three_chunk_text());
    const auto heard = play_out(job);
    expect_same_audio(heard, as_played(parts));
    EXPECT_EQ(page.requests().size(), 3u);
    EXPECT_EQ(rows(), (Rows{LOADING, PLAYING, HIDDEN}));
}

TEST_F(ReadAloudJobTest, APlayerThatCannotStartIsReportedAndNothingIsRequested) {
    audio_host.output_device.reset();
    const TaskHandle job = read("Một câu.");
    ASSERT_TRUE(eventually([&] { return job.finished(); }));
    EXPECT_EQ(rows(), Rows{"error|Không phát được âm thanh|Kiểm tra loa hoặc tai nghe"});
    EXPECT_EQ(page.token_requests(), 0);
    EXPECT_TRUE(page.requests().empty());
    clock.advance(ERROR_HIDE_AFTER);
    EXPECT_TRUE(eventually([&] { return !shell->calls("hide").empty(); }));
    EXPECT_EQ(rows().back(), HIDDEN);
}

TEST_F(ReadAloudJobTest, ADeviceThatStopsPlayingEndsTheReadingAfterItsLengthAndAGrace) {
    const Bytes second_of_audio = test::pcm_of(samples(24000, 8));
    page.set_script([&](std::size_t, const auto&) {
        return FakeVoicePage::Reply{{second_of_audio}, 200};
    });
    const TaskHandle job = read("Một câu.");
    auto stream = player_stream();
    ASSERT_TRUE(eventually([&] { return row_shown(PLAYING); }));
    // The device never asks for a buffer: the player never drains.
    clock.wait_for_timed_waiters(1);
    clock.advance(1s + DRAIN_GRACE - 1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(job.finished());
    clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return job.finished(); }));
    EXPECT_TRUE(stream->wait_closed());
    EXPECT_EQ(rows(), (Rows{LOADING, PLAYING, HIDDEN}));
}

}  // namespace
}  // namespace kivo::read_aloud
