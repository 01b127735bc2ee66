// The dictation job through the real dispatcher, capture, bridge client, HUD controller and text
// insertion, with a fake audio device, a recording shell standing in for the bridge page and the
// HUD, fake keys and a manual clock. Every test ends with everything released: no stream open,
// no bridge route left.
#include "dictation/talk_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridge/bridges.hpp"
#include "bridge/relay_calls.hpp"
#include "dictation/account_check.hpp"
#include "hotkeys/dispatcher.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/base64.hpp"
#include "support/desktop_fakes.hpp"
#include "support/fake_audio_host.hpp"
#include "support/fake_shell.hpp"
#include "support/manual_clock.hpp"
#include "support/relay_script.hpp"
#include "support/service_state.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using bridge::BridgeKind;
using json = nlohmann::json;
using Lines = std::vector<std::string>;

const std::string KEEP_ALIVE = R"(text {"type":"KeepAlive"})";
const std::string CLOSE_STREAM = R"(text {"type":"CloseStream"})";
const std::string HOST = "speech.localhost:9001";
// How the messages name the service: the host a person knows, without the port.
const std::string HOST_NAME = "speech.localhost";

Endpoints test_endpoints() {
    Endpoints e;
    e.speech_origin = "https://" + HOST;
    return e;
}

std::string transcript(const std::string& type, const std::string& data) {
    return json{{"type", type}, {"data", data}}.dump();
}

// Polls (really) until `done` holds, for at most 10 s.
bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(200us))
        if (done()) return true;
    return done();
}

class TalkJob : public ::testing::Test, protected test::ServiceState {
  protected:
    TalkJob() : ServiceState(test_endpoints(), 2) {
        shell->add_window("hud");
        audio.input_cfg = audio::StreamConfig{16000, 1, audio::SampleFormat::I16};
        shell->set_eval_hook(test::per_relay_call(
            [this](const std::string&, const std::string& call) { on_relay_call(call); }));
        state.jobs.hide_hud = hide_hud;  // Esc as start-up wires it
        state.jobs.dictation = [this](AppState&, Receiver<TalkCommand> commands) {
            run_talk_job(env, std::move(commands), check_speech_account);
        };
    }

    // Every job ends, and leaves nothing behind.
    void TearDown() override {
        if (!all_ended()) {
            ADD_FAILURE() << "a job never ended";
            // Ended anyway, so that no thread outlives the fixture.
            cancel();
            page_ready();
            ASSERT_TRUE(run_clock_until([&] { return jobs_done(); }));
        }
        EXPECT_EQ(state.bridges->route_counts(), bridge::Bridges::RouteCounts{});
        for (const auto& s : audio.streams()) EXPECT_TRUE(s->is_closed()) << "a stream is open";
        // Every error shown started a task that hides it after a while: let them all end while
        // the state they use still exists.
        const Lines shown = hud();
        const auto errors = std::count_if(shown.begin(), shown.end(), [](const std::string& l) {
            return l.starts_with("error|");
        });
        if (errors > 0) {
            clock.wait_for_timed_waiters(static_cast<std::size_t>(errors));
            clock.advance(ERROR_HIDE_AFTER);
        }
        runtime.join_all();
    }

    // --- the user -----------------------------------------------------------------------
    void press() { jobs.push_back(dispatch_action(state, Action::TalkStart)); }
    void release() { dispatch_action(state, Action::TalkStop); }
    void cancel() { dispatch_action(state, Action::TalkCancel); }
    // The n-th capture stream (counting from 1), once it runs.
    std::shared_ptr<test::FakeAudioHost::Stream> mic(std::size_t n = 1) {
        EXPECT_TRUE(eventually([&] {
            auto s = audio.streams();
            return s.size() >= n && s[n - 1]->is_started();
        })) << "capture "
            << n << " never started";
        return audio.streams().at(n - 1);
    }
    // `frames` × 100 ms of speech into the microphone: a frame leaves after every buffer, and
    // 2 bytes stay behind (the first buffer of a capture gives one sample more).
    void speak(int frames, std::size_t n = 1) {
        auto stream = mic(n);
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(stream->deliver(std::vector<std::int16_t>(1600, std::int16_t(1000 + i))));
    }

    // --- the bridge page ------------------------------------------------------------------
    void page_ready() {
        ASSERT_TRUE(state.bridges->ensure_page(BridgeKind::Claude));
        page({{"t", "ready"}});
    }
    void page(json ev) { state.bridges->on_bridge_event(BridgeKind::Claude, ev); }
    void opened() { page({{"t", "ws-open"}, {"id", socket_id()}}); }
    void message(const std::string& text) {
        page({{"t", "ws-msg"}, {"id", socket_id()}, {"text", text}});
    }
    void closed() { page({{"t", "ws-close"}, {"id", socket_id()}, {"code", 1006}}); }
    // The n-th socket the page was asked to open (counting from 1), once it was; by default the
    // latest.
    std::uint64_t socket_id(std::size_t n = 0) {
        EXPECT_TRUE(eventually([&] {
            std::lock_guard lock(mutex_);
            return sockets_.size() >= std::max<std::size_t>(n, 1);
        })) << "socket "
            << n << " never opened";
        std::lock_guard lock(mutex_);
        if (sockets_.empty()) return 0;
        return n == 0 ? sockets_.back() : sockets_.at(n - 1);
    }

    // What the page was asked to do with sockets, as lines: "open URL", "text T", "binary N",
    // "close".
    Lines socket_calls() {
        std::lock_guard lock(mutex_);
        return socket_calls_;
    }
    // The calls made for one socket.
    Lines socket_calls_of(std::uint64_t id) {
        std::lock_guard lock(mutex_);
        Lines out;
        for (std::size_t i = 0; i < socket_calls_.size(); ++i)
            if (socket_call_ids_[i] == id) out.push_back(socket_calls_[i]);
        return out;
    }
    // The socket that was sent a call starting with `prefix`, or 0.
    std::uint64_t socket_that_sent(const std::string& prefix) {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < socket_calls_.size(); ++i)
            if (socket_calls_[i].starts_with(prefix)) return socket_call_ids_[i];
        return 0;
    }
    bool socket_called(const std::string& line) {
        return eventually([&] {
            auto calls = socket_calls();
            return std::find(calls.begin(), calls.end(), line) != calls.end();
        });
    }
    std::size_t binary_frames() {
        auto calls = socket_calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const std::string& l) { return l.starts_with("binary "); });
    }

    // --- the HUD ----------------------------------------------------------------------------
    Lines hud() {
        Lines out;
        for (const auto& c : shell->calls("emit"))
            if (c.label == "hud" && c.args["name"] == "hud") {
                const auto& p = c.args["payload"];
                out.push_back(p["mode"].get<std::string>() + "|" + p["text"].get<std::string>() +
                              "|" + p["note"].get<std::string>());
            }
        return out;
    }
    bool hud_shows(const std::string& line) {
        return eventually([&] {
            auto h = hud();
            return !h.empty() && h.back() == line;
        });
    }

    // Moves the clock 1 ms at a time, while anything waits on it, until `done` holds (the
    // insertion's settle time, for one). It pauses after every step: a waiter woken by something
    // else still counts as waiting until it has taken the clock's lock, which a loop that never
    // pauses would keep from it.
    bool run_clock_until(const std::function<bool()>& done) {
#if defined(_WIN32)
        // A pause there lasts at least a scheduler tick (about 1 ms under Wine, up to 15.6 ms on
        // Windows): the same steps take longer.
        constexpr auto limit = 60s;
#else
        constexpr auto limit = 10s;
#endif
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;) {
            if (done()) return true;
            if (clock.timed_waiters_now() > 0) clock.advance(1ms);
            std::this_thread::sleep_for(50us);
        }
        return done();
    }
    bool typed(const std::string& text) {
        return run_clock_until([&] {
            for (const auto& s : desktop.steps())
                if (s.what == "type:" + text) return true;
            return false;
        });
    }
    bool jobs_done() {
        return std::all_of(jobs.begin(), jobs.end(),
                           [](const TaskHandle& j) { return j.finished(); });
    }
    bool all_ended() {
        return eventually([&] { return jobs_done(); });
    }

    test::FakeAudioHost audio;
    test::FakeDesktop desktop{clock};
    TextIo text{clock, runtime, desktop.clipboard_factory(), desktop.key_factory()};
    JobEnv env{state, text, audio};
    std::vector<TaskHandle> jobs;

    std::string cookie = "org-7";
    int account_status = 500;  // what the account address answers
    std::atomic<int> account_checks{0};

  private:
    // The page: answers cookie reads at once, records the socket calls.
    void on_relay_call(const std::string& script) {
        // "<prefix>name(id<rest>)"; frames make long scripts, so no regex here.
        if (!script.starts_with(bridge::CALL_PREFIX) || !script.ends_with(")")) return;
        const std::string_view call = std::string_view(script).substr(
            bridge::CALL_PREFIX.size(), script.size() - bridge::CALL_PREFIX.size() - 1);
        const auto paren = call.find('(');
        if (paren == std::string_view::npos) return;
        const auto id_end = std::min(call.find_first_not_of("0123456789", paren + 1), call.size());
        const std::string name(call.substr(0, paren));
        const std::uint64_t id =
            std::stoull(std::string(call.substr(paren + 1, id_end - paren - 1)));
        const std::string rest(call.substr(id_end));
        if (name == "cookie") {
            page({{"t", "fetch-done"}, {"id", id}, {"status", 200}, {"body", cookie}});
            return;
        }
        if (name == "fetch" && rest.find("/api/account\"") != std::string::npos) {
            ++account_checks;
            page({{"t", "fetch-done"}, {"id", id}, {"status", account_status}, {"body", "{}"}});
            return;
        }
        std::string line;
        if (name == "wsOpen") {
            std::lock_guard lock(mutex_);
            sockets_.push_back(id);
            line = "open " + json::parse(rest.substr(2, rest.rfind(", [") - 2)).get<std::string>();
        } else if (name == "wsSend" && rest.starts_with(", null, ")) {
            auto bytes = bridge::base64_decode(rest.substr(9, rest.size() - 10));
            line = "binary " + std::to_string(bytes ? bytes->size() : 0);
        } else if (name == "wsSend") {
            line = "text " + json::parse(rest.substr(2, rest.size() - 8)).get<std::string>();
        } else if (name == "wsClose") {
            line = "close";
        } else {
            return;
        }
        std::lock_guard lock(mutex_);
        socket_calls_.push_back(line);
        socket_call_ids_.push_back(id);
    }

    std::mutex mutex_;
    Lines socket_calls_;
    std::vector<std::uint64_t> socket_call_ids_;
    std::vector<std::uint64_t> sockets_;
};

TEST_F(TalkJob, HoldSpeakReleaseTypesTheTranscript) {
    page_ready();
    state.replace_prefs(Prefs{.stt_language = "vi"});  // not a speech code: English
    press();
    speak(1);
    clock.advance(60ms);  // past the level throttle's first 50 ms
    speak(1);
    EXPECT_TRUE(hud_shows("listening||Đang nghe…"));
    ASSERT_TRUE(eventually([&] { return binary_frames() == 2; }));
    // Sent before the open: the page holds them until then.
    EXPECT_EQ(socket_calls()[0],
              "open wss://" + HOST +
                  "/api/ws/speech_to_text/voice_stream?encoding=linear16&sample_rate=16000"
                  "&channels=1&endpointing_ms=300&utterance_end_ms=1000&language=en"
                  "&use_conversation_engine=true&stt_provider=deepgram-nova3"
                  "&client_platform=web_claude_ai&organization_uuid=org-7");
    opened();
    EXPECT_TRUE(socket_called(KEEP_ALIVE));
    // The level dot got the microphone's level.
    const auto emitted = shell->calls("emit");
    EXPECT_TRUE(std::any_of(emitted.begin(), emitted.end(), [](const test::ShellCall& c) {
        return c.label == "hud" && c.args["name"] == "level";
    }));

    message(transcript("TranscriptInterim", "xin chào"));
    EXPECT_TRUE(hud_shows("listening|xin chào|Đang nghe…"));
    message(R"({"type":"TranscriptEndpoint"})");
    message(transcript("TranscriptText", "xin chào các bạn"));
    EXPECT_TRUE(hud_shows("listening|xin chào các bạn|Đang nghe…"));
    speak(1);
    ASSERT_TRUE(eventually([&] { return binary_frames() == 3; }));

    release();
    EXPECT_TRUE(hud_shows("listening|xin chào các bạn|Đang hoàn tất…"));
    // The rest of the capture went out before CloseStream.
    auto calls = socket_calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Lines(calls.end() - 2, calls.end()), (Lines{"binary 2", CLOSE_STREAM}));
    EXPECT_TRUE(mic()->is_closed());

    message(transcript("TranscriptText", "xin chào các bạn.\n"));
    message(R"({"type":"TranscriptEndpoint"})");
    EXPECT_TRUE(typed("xin chào các bạn."));
    EXPECT_TRUE(all_ended());
    EXPECT_EQ(socket_calls().back(), "close");
    EXPECT_EQ(hud().back(), "hidden||");
}

TEST_F(TalkJob, PasteModeInForceAtTheEndIsUsed) {
    page_ready();
    press();
    opened();
    message(transcript("TranscriptText", "dán"));
    EXPECT_TRUE(hud_shows("listening|dán|Đang nghe…"));
    state.replace_prefs(Prefs{.insert_mode = InsertMode::Paste});
    release();
    message(R"({"type":"TranscriptEndpoint"})");
    EXPECT_TRUE(run_clock_until([&] {
        for (const auto& s : desktop.steps())
            if (s.what == "click:v") return true;
        return false;
    }));
    EXPECT_TRUE(run_clock_until([&] { return jobs_done(); }));
    EXPECT_EQ(desktop.clipboard_now(), "dán");
}

TEST_F(TalkJob, WithChangesEverySecondItDeliversAtTheFiveSecondDeadline) {
    page_ready();
    press();
    opened();
    ASSERT_TRUE(socket_called(KEEP_ALIVE));
    release();
    ASSERT_TRUE(hud_shows("listening||Đang hoàn tất…"));
    // The channel's end right after Finish is not a cancel: the job is still finishing.
    for (int second = 1; second <= 4; ++second) {
        clock.wait_for_timed_waiters(1);
        clock.advance(1s);
        message(transcript("TranscriptText", "lần " + std::to_string(second)));
        ASSERT_TRUE(hud_shows("listening|lần " + std::to_string(second) + "|Đang hoàn tất…"));
    }
    clock.wait_for_timed_waiters(1);
    clock.advance(999ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_NE(socket_calls().back(), "close");
    clock.advance(1ms);
    EXPECT_TRUE(socket_called("close"));
    EXPECT_TRUE(typed("lần 4"));
}

TEST_F(TalkJob, FinishWhileConnectingStopsTheMicrophoneAtOnceAndStillDelivers) {
    // The bridge page is not ready yet: the job waits to connect.
    press();
    speak(2);
    release();
    EXPECT_TRUE(eventually([&] { return mic()->is_closed(); }));
    EXPECT_TRUE(socket_calls().empty());
    page_ready();
    // Everything heard (2 frames and the rest) goes out, then CloseStream.
    ASSERT_TRUE(socket_called(CLOSE_STREAM));
    auto calls = socket_calls();
    EXPECT_EQ(Lines(calls.begin() + 1, calls.end()),
              (Lines{"binary 3200", "binary 3200", "binary 2", CLOSE_STREAM}));
    EXPECT_TRUE(hud_shows("listening||Đang hoàn tất…"));
    // The open now changes nothing (no keep-alive); the final transcript comes after it.
    opened();
    message(transcript("TranscriptText", "muộn"));
    ASSERT_TRUE(hud_shows("listening|muộn|Đang hoàn tất…"));
    clock.wait_for_timed_waiters(1);
    clock.advance(1499ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(socket_calls().back(), CLOSE_STREAM);
    clock.advance(1ms);
    EXPECT_TRUE(typed("muộn"));
    const auto calls_now = socket_calls();
    EXPECT_EQ(std::count(calls_now.begin(), calls_now.end(), KEEP_ALIVE), 0);
}

TEST_F(TalkJob, ANewPressStopsTheConnectingJobsMicrophoneAtOnceAndLeavesItsHudAlone) {
    press();
    speak(1);
    press();  // the first job is cancelled while it still waits for the page
    EXPECT_TRUE(eventually([&] { return mic(1)->is_closed(); }));
    speak(1, 2);
    EXPECT_FALSE(mic(2)->is_closed());
    // The replaced job hid nothing (it may have had no time to show anything): the new one is
    // listening.
    ASSERT_TRUE(hud_shows("listening||Đang nghe…"));
    std::this_thread::sleep_for(20ms);
    for (const auto& line : hud()) EXPECT_EQ(line, "listening||Đang nghe…");

    // Once the page is ready, the first job's late connection is closed at once and the job
    // ends; the second one's socket is the one left.
    page_ready();
    EXPECT_TRUE(eventually([&] { return jobs[0].finished(); }));
    ASSERT_TRUE(eventually([&] { return state.bridges->route_counts().sockets == 1; }));
    // The second job's socket is the one that carries what it heard.
    std::uint64_t second = 0;
    ASSERT_TRUE(eventually([&] { return (second = socket_that_sent("binary ")) != 0; }));
    page({{"t", "ws-open"}, {"id", second}});
    page({{"t", "ws-msg"}, {"id", second}, {"text", transcript("TranscriptText", "thứ hai")}});
    EXPECT_TRUE(hud_shows("listening|thứ hai|Đang nghe…"));
    cancel();
    EXPECT_TRUE(hud_shows("hidden||"));
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(desktop.steps().empty());
}

// A released dictation still finishing is ended by a newer one: its late words would land in
// whatever has the focus, under the new dictation's HUD.
TEST_F(TalkJob, ANewDictationEndsAFinishingOneWithNothingInserted) {
    page_ready();
    press();
    opened();
    message(transcript("TranscriptText", "một"));
    release();
    ASSERT_TRUE(hud_shows("listening|một|Đang hoàn tất…"));
    press();
    ASSERT_TRUE(hud_shows("listening||Đang nghe…"));
    EXPECT_TRUE(eventually([&] { return jobs[0].finished(); }));
    const auto shown = hud().size();
    const auto first = socket_id(1);
    EXPECT_EQ(socket_calls_of(first).back(), "close");
    // Its final words, had they come, go nowhere.
    page({{"t", "ws-msg"}, {"id", first}, {"text", transcript("TranscriptText", "một hai")}});
    page({{"t", "ws-msg"}, {"id", first}, {"text", R"({"type":"TranscriptEndpoint"})"}});
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(hud().size(), shown);
    cancel();
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(desktop.steps().empty());
}

// After the release the recogniser no longer sends TalkCancel: Esc alone must end the dictation,
// wherever it is, before its text goes out.
TEST_F(TalkJob, EscAfterTheReleaseEndsTheDictationWithNothingInserted) {
    // While the final transcript is awaited.
    page_ready();
    press();
    opened();
    message(transcript("TranscriptText", "gửi nhầm"));
    release();
    ASSERT_TRUE(hud_shows("listening|gửi nhầm|Đang hoàn tất…"));
    dispatch_action(state, Action::Escape);
    EXPECT_TRUE(all_ended());
    EXPECT_EQ(socket_calls().back(), "close");
    EXPECT_EQ(hud().back(), "hidden||");

    // While the insertion waits for the user's modifiers to come up.
    desktop.modifiers_held_until_ms = 1'000'000;
    press();
    opened();
    message(transcript("TranscriptText", "cũng nhầm"));
    release();
    message(R"({"type":"TranscriptEndpoint"})");
    ASSERT_TRUE(run_clock_until([&] { return clock.timed_waiters_now() > 0; }));
    clock.advance(300ms);
    dispatch_action(state, Action::Escape);
    EXPECT_TRUE(run_clock_until([&] { return jobs_done(); }));
    EXPECT_TRUE(desktop.steps().empty());
    for (const auto& line : hud()) EXPECT_FALSE(line.starts_with("error|")) << line;
    EXPECT_EQ(hud().back(), "hidden||");
}

TEST_F(TalkJob, EscDuringAHeldDictationInsertsNothing) {
    page_ready();
    press();
    opened();
    message(transcript("TranscriptText", "bỏ đi"));
    ASSERT_TRUE(hud_shows("listening|bỏ đi|Đang nghe…"));
    cancel();
    dispatch_action(state, Action::Escape);
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(mic()->is_closed());
    EXPECT_EQ(socket_calls().back(), "close");
    EXPECT_EQ(hud().back(), "hidden||");
    EXPECT_TRUE(desktop.steps().empty());
}

TEST_F(TalkJob, KeepAliveOnlyAfterTheOpenThenEveryEightSeconds) {
    page_ready();
    cookie = "bad_org";  // not sent
    press();
    ASSERT_TRUE(eventually([&] { return !socket_calls().empty(); }));
    EXPECT_EQ(socket_calls()[0].find("organization_uuid"), std::string::npos);
    clock.wait_for_timed_waiters(1);
    clock.advance(8s);  // a tick before the open sends nothing
    clock.wait_for_timed_waiters(1);
    clock.advance(1s);
    opened();
    ASSERT_TRUE(socket_called(KEEP_ALIVE));
    clock.wait_for_timed_waiters(1);
    clock.advance(7s);  // 16 s after the connection
    ASSERT_TRUE(eventually([&] {
        auto c = socket_calls();
        return std::count(c.begin(), c.end(), KEEP_ALIVE) == 2;
    }));
    clock.wait_for_timed_waiters(1);
    clock.advance(8s);
    ASSERT_TRUE(eventually([&] {
        auto c = socket_calls();
        return std::count(c.begin(), c.end(), KEEP_ALIVE) == 3;
    }));
    EXPECT_EQ(socket_calls(), (Lines{socket_calls()[0], KEEP_ALIVE, KEEP_ALIVE, KEEP_ALIVE}));
    cancel();
}

TEST_F(TalkJob, ACloseBeforeTheOpenAsksTheAccountOnceAndTellsSignedOutApart) {
    const std::string lost = "error|Không chép được lời|Mất kết nối tới " + HOST_NAME;
    struct Case {
        int account_status;
        SignInStatus status;
        std::string shown;
        std::size_t state_pushes;
    };
    const Case cases[] = {
        {401, SignInStatus::Out,
         "error|Không chép được lời|Chưa đăng nhập Claude: mở Cài đặt từ khay hệ thống", 1},
        {500, SignInStatus::Unknown, lost, 0},
    };
    page_ready();
    std::size_t n = 0;
    for (const auto& c : cases) {
        account_status = c.account_status;
        account_checks = 0;
        shell->clear_calls();
        press();
        socket_id(++n);
        closed();
        EXPECT_TRUE(hud_shows(c.shown));
        EXPECT_TRUE(all_ended());
        EXPECT_EQ(account_checks, 1);
        EXPECT_EQ(state.claude_status(), c.status);
        std::size_t pushes = 0;
        for (const auto& e : shell->calls("emit")) pushes += e.label == "main";
        EXPECT_EQ(pushes, c.state_pushes);
        EXPECT_TRUE(mic(audio.streams().size())->is_closed());
    }
}

const std::string MIC_ERROR = "error|Không mở được micro|Kiểm tra quyền micro và thiết bị thu âm";

TEST_F(TalkJob, FailuresWhileListeningShowTheirRowAndReleaseEverything) {
    page_ready();
    std::size_t n = 0;
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string shown;
    };
    const Case cases[] = {
        {"the service's error", [&] { message(R"({"type":"TranscriptError"})"); },
         "error|Claude báo lỗi khi chép lời|Thử lại sau giây lát"},
        {"lost after the open", [&] { closed(); },
         "error|Không chép được lời|Mất kết nối tới " + HOST_NAME},
        {"the sound server gone", [&] { ASSERT_TRUE(mic(n)->fail("Connection terminated")); },
         MIC_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        press();
        socket_id(++n);
        opened();
        message(transcript("TranscriptText", "dở dang"));
        ASSERT_TRUE(hud_shows("listening|dở dang|Đang nghe…"));
        c.fail();
        EXPECT_TRUE(hud_shows(c.shown));
        EXPECT_TRUE(all_ended());
        EXPECT_EQ(socket_calls_of(socket_id(n)).back(), "close");
        EXPECT_EQ(account_checks, 0);
    }
    EXPECT_TRUE(desktop.steps().empty());
}

TEST_F(TalkJob, AMicrophoneLostWhileConnectingShowsItsRowAtOnce) {
    press();
    speak(1);
    ASSERT_TRUE(mic()->fail("Connection terminated"));
    // The bridge page is not ready yet: the row does not wait for it.
    EXPECT_TRUE(hud_shows(MIC_ERROR));
    EXPECT_TRUE(mic()->is_closed());
    // The connection that was under way is closed as soon as it arrives; nothing is sent on it.
    page_ready();
    EXPECT_TRUE(all_ended());
    EXPECT_EQ(binary_frames(), 0u);
    release();
}

TEST_F(TalkJob, NoMicrophone) {
    audio.input_device.reset();
    press();
    EXPECT_TRUE(hud_shows(MIC_ERROR));
    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(shell->scripts().empty());
    release();  // too late: goes nowhere
}

TEST_F(TalkJob, ABridgePageThatNeverGetsReady) {
    press();
    speak(1);
    // The cookie read and the opening each wait 20 s for the page.
    clock.wait_for_timed_waiters(1);
    clock.advance(20s);
    clock.wait_for_timed_waiters(1);
    clock.advance(20s);
    EXPECT_TRUE(hud_shows("error|Không mở được " + HOST_NAME + "|Kiểm tra mạng rồi thử lại"));

    EXPECT_TRUE(all_ended());
    EXPECT_TRUE(socket_calls().empty());
}

TEST_F(TalkJob, InsertionFailure) {
    desktop.failures["type"] = "no keyboard";
    page_ready();
    press();
    message(transcript("TranscriptText", "chữ"));
    release();
    message(R"({"type":"TranscriptEndpoint"})");
    EXPECT_TRUE(run_clock_until([&] {
        auto h = hud();
        // The error says the text is kept.
        return !h.empty() && h.back() == "error|Không chèn được chữ|Thử chế độ dán trong Cài đặt"
                                         " · Đã giữ lời vừa nói: Chép lần nói gần nhất ở khay";
    }));
    EXPECT_TRUE(all_ended());
    // Kept among the recent items, to be copied from the settings page or the tray.
    ASSERT_EQ(state.recent.dictations().size(), 1u);
    EXPECT_EQ(state.recent.dictations()[0].text, "chữ");
    EXPECT_FALSE(state.recent.dictations()[0].inserted);
}

}  // namespace
}  // namespace kivo
