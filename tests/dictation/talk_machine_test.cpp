// The dictation job's decisions, event by event on made-up times: phases, commands in every
// phase, the finishing timers, keep-alives and every failure row.
#include "dictation/talk_machine.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Expected describe() lines for the two text frames the machine sends on the socket; the JSON
// after "send-text" is the frame body as sent.
const std::string KEEP_ALIVE = R"(send-text {"type":"KeepAlive"})";
const std::string CLOSE_STREAM = R"(send-text {"type":"CloseStream"})";
// HUD lines read "hud <state>|<text>|<note>": LISTENING carries no text yet, and HIDDEN leaves
// both text and note empty.
const std::string LISTENING = "hud listening||Đang nghe…";
const std::string HIDDEN = "hud hidden||";

// The data is pasted into the JSON unescaped, so callers pass text that is already JSON-escaped;
// CloseOrEndOfEventsWhileFinishingDelivers relies on this to send a line feed and a tab.
std::string msg_text(const std::string& data) {
    return R"({"type":"TranscriptText","data":")" + data + "\"}";
}
const std::string ENDPOINT = R"({"type":"TranscriptEndpoint"})";

// One machine per test; tests that run several scenarios reset it by assigning a fresh TalkMachine
// to m, since the fixture would otherwise carry the previous run's state.
class Machine : public ::testing::Test {
  protected:
    // Feeds an event `at` the given time after the start; the effects as lines.
    Lines on(TalkEvent e, Duration at = {}) {
        Lines out;
        // Every Duration counts from the epoch TimePoint{}, so "at 2s" means TimePoint{} + 2s; the
        // effects come back in the machine's order and are compared in that order.
        for (const auto& effect : m.on(std::move(e), TimePoint{} + at))
            out.push_back(describe(effect));
        return out;
    }
    // Started, connected at `at` and, unless told otherwise, opened.
    void listening(Duration at = {}, bool open = true) {
        // ASSERT in a void helper returns only from the helper: a failure marks the test failed,
        // but the caller's steps still run.
        ASSERT_EQ(on(talk::CaptureStarted{true}), (Lines{LISTENING, "connect"}));
        // Connected alone yields nothing; the first keep-alive waits for SocketOpen.
        ASSERT_EQ(on(talk::Connected{true}, at), Lines{});
        if (open) {
            ASSERT_EQ(on(talk::SocketOpen{}, at), Lines{KEEP_ALIVE});
        }
        ASSERT_EQ(m.phase(), TalkPhase::Listening);
    }
    Lines finish(Duration at = {}) { return on(talk::Finish{}, at); }

    // The first name fills the connection rows of the HUD and the second the service's error row,
    // as EveryFailureShowsItsRow shows.
    TalkMachine m{TalkNames{"speech.example", "Claude"}};
};

// The happy path, phase by phase: Starting, Connecting, Listening, Finishing, Delivering, ended.
TEST_F(Machine, AWholeDictation) {
    EXPECT_EQ(m.phase(), TalkPhase::Starting);
    EXPECT_EQ(on(talk::CaptureStarted{true}), (Lines{LISTENING, "connect"}));
    EXPECT_TRUE(m.wants_connect());
    EXPECT_EQ(on(talk::Connected{true}), Lines{});
    EXPECT_TRUE(m.wants_frames() && m.wants_commands() && m.wants_socket());
    // A frame captured before the open goes out at once; the page holds it until the open.
    EXPECT_EQ(on(talk::Frame{std::vector<std::uint8_t>(3200)}), Lines{"send-frame 3200 bytes"});
    EXPECT_EQ(on(talk::SocketOpen{}), Lines{KEEP_ALIVE});
    EXPECT_EQ(on(talk::SocketMessage{R"({"type":"TranscriptInterim","data":"xin"})"}),
              Lines{"hud listening|xin|Đang nghe…"});
    // While listening an endpoint only commits the utterance and re-shows the same text; it
    // delivers only while finishing.
    EXPECT_EQ(on(talk::SocketMessage{ENDPOINT}), Lines{"hud listening|xin|Đang nghe…"});
    EXPECT_EQ(on(talk::SocketMessage{msg_text("xin chào các")}),
              Lines{"hud listening|xin chào các|Đang nghe…"});
    // Message types the transcript rules ignore produce no effects at all, not even a HUD refresh.
    EXPECT_EQ(on(talk::SocketMessage{R"({"type":"Metadata"})"}), Lines{});
    // Finish order: stop the capture, drain the frames still queued, ask the service to close the
    // stream, then switch the HUD note while keeping the gathered text.
    EXPECT_EQ(finish(2s), (Lines{"finish-capture", "drain-frames", CLOSE_STREAM,
                                 "hud listening|xin chào các|Đang hoàn tất…"}));
    EXPECT_EQ(m.phase(), TalkPhase::Finishing);
    EXPECT_FALSE(m.wants_frames());
    // The end of the channel that follows Finish is not a cancel.
    EXPECT_EQ(on(talk::CommandsEnded{}, 2s), Lines{});
    EXPECT_FALSE(m.wants_commands());
    // Text arriving after Finish still updates the HUD, now with the finishing note.
    EXPECT_EQ(on(talk::SocketMessage{msg_text("xin chào các bạn")}, 2500ms),
              Lines{"hud listening|xin chào các bạn|Đang hoàn tất…"});
    // An endpoint while finishing delivers: the socket is closed and the HUD hidden before the
    // insert, so the insert line always comes last.
    EXPECT_EQ(on(talk::SocketMessage{ENDPOINT}, 2600ms),
              (Lines{"close-socket", HIDDEN, "insert xin chào các bạn"}));
    EXPECT_EQ(m.phase(), TalkPhase::Delivering);
    // A successful insertion emits nothing and ends the job; afterwards every event is ignored.
    EXPECT_EQ(on(talk::Inserted{true}), Lines{});
    EXPECT_TRUE(m.ended());
    EXPECT_EQ(on(talk::SocketMessage{msg_text("late")}), Lines{});
}

TEST_F(Machine, FinishingEndsAtTheIdleTimerTheDeadlineOrTheServicesWord) {
    struct Case {
        std::string name;
        std::vector<std::pair<Duration, std::string>> messages;  // after Finish at 10 s
        Duration delivered_at;
        std::string inserted;
    };
    // Worked numbers: Finish at 10 s arms the idle timer at 11.5 s and the deadline at 15 s; a
    // change at 11 s moves idle to 12.5 s, while changes at 11 to 14 s keep pushing idle past 15
    // s, so the deadline wins.
    const Case cases[] = {
        {"silence: the idle timer, 1.5 s after Finish", {}, 1500ms, "hello"},
        {"a change every second: the 5 s deadline",
         {{1s, msg_text("hello a")},
          {2s, msg_text("hello a b")},
          {3s, msg_text("hello a b c")},
          {4s, msg_text("hello a b c d")}},
         5s,
         "hello a b c d"},
        {"each change restarts the idle timer",
         {{1s, msg_text("hello there")}},
         2500ms,
         "hello there"},
        {"an ignored message does not", {{1s, R"({"type":"KeepAliveAck"})"}}, 1500ms, "hello"},
        {"an endpoint delivers at once",
         {{
              200ms,
              msg_text("hi"),
          },
          {300ms, ENDPOINT}},
         300ms,
         "hi"},
        {"an error delivers what was gathered", {{100ms, R"({"type":"error"})"}}, 100ms, "hello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Names differ from the fixture's, which is harmless here because no failure row is shown.
        m = TalkMachine{TalkNames{"h", "s"}};
        listening(1s);
        // "hello" arrives at 9 s, before Finish, so every case has at least that to insert.
        on(talk::SocketMessage{msg_text("hello")}, 9s);
        const Duration start = 10s;
        // The four effects are the finish sequence checked in AWholeDictation.
        ASSERT_EQ(finish(start).size(), 4u);
        for (const auto& [at, text] : c.messages) on(talk::SocketMessage{text}, start + at);
        // Whatever the runner wakes for first: the earlier of the two timers.
        TimePoint due = std::min(*m.timer(TalkTimer::Idle), *m.timer(TalkTimer::Deadline));
        // The endpoint and error cases deliver inside the message loop, so they take the else
        // branch.
        if (!m.ended() && m.phase() == TalkPhase::Finishing) {
            EXPECT_EQ(due, TimePoint{} + start + c.delivered_at);
            const TalkTimer which =
                due == *m.timer(TalkTimer::Idle) ? TalkTimer::Idle : TalkTimer::Deadline;
            // A wake-up before the time changes nothing.
            EXPECT_EQ(on(talk::TimerDue{which}, start + c.delivered_at - 1ms), Lines{});
            EXPECT_EQ(on(talk::TimerDue{which}, start + c.delivered_at),
                      (Lines{"close-socket", HIDDEN, "insert " + c.inserted}));
        } else {
            EXPECT_EQ(m.phase(), TalkPhase::Delivering);
            // When a message delivers, delivery happens at that message's time, which is the
            // case's last entry.
            EXPECT_EQ(c.delivered_at, c.messages.back().first);
        }
    }
}

TEST_F(Machine, CloseOrEndOfEventsWhileFinishingDelivers) {
    listening();
    // JSON escapes: a line feed and a tab inside the text.
    on(talk::SocketMessage{msg_text(R"(  a\n\tb   c )")});
    finish(1s);
    // A socket close while finishing is not a failure: it delivers what was gathered, in the same
    // order as an endpoint.
    EXPECT_EQ(on(talk::SocketClosed{}, 1100ms), (Lines{"close-socket", HIDDEN, "insert a b c"}));
}

TEST_F(Machine, NothingSaidEndsSilentlyAfterHiding) {
    listening();
    finish();
    // With nothing gathered the idle timer still closes the socket and hides the HUD, but no
    // insert line follows.
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::Idle}, 1500ms), (Lines{"close-socket", HIDDEN}));
    EXPECT_TRUE(m.ended());
}

TEST_F(Machine, FinishBeforeTheOpenStillDrainsClosesTheStreamAndWaits) {
    listening(0s, /*open=*/false);
    // Even without an open socket, Finish emits the full sequence; the page holds the close-stream
    // frame as it holds early audio frames.
    EXPECT_EQ(finish(), (Lines{"finish-capture", "drain-frames", CLOSE_STREAM,
                               "hud listening||Đang hoàn tất…"}));
    // The open changes nothing now: no keep-alive.
    EXPECT_EQ(on(talk::SocketOpen{}, 100ms), Lines{});
    EXPECT_EQ(on(talk::SocketMessage{msg_text("late start")}, 200ms),
              Lines{"hud listening|late start|Đang hoàn tất…"});
    // The idle and deadline timers have not fired by 300 ms, so the endpoint delivers first.
    EXPECT_EQ(on(talk::SocketMessage{ENDPOINT}, 300ms),
              (Lines{"close-socket", HIDDEN, "insert late start"}));
}

TEST_F(Machine, ASecondFinishAndLaterCommandsChangeNothingWhileFinishing) {
    listening();
    finish();
    // A repeated Finish is a no-op and does not restart the finishing timers.
    EXPECT_EQ(finish(100ms), Lines{});
    // The command channel is still watched after Finish until it reports its own end.
    EXPECT_TRUE(m.wants_commands());
    EXPECT_EQ(on(talk::CommandsEnded{}, 200ms), Lines{});
    EXPECT_EQ(m.phase(), TalkPhase::Finishing);
}

TEST_F(Machine, CancelWhileFinishingHidesAndInsertsNothing) {
    listening();
    on(talk::SocketMessage{msg_text("text")});
    finish();
    // A cancel after Finish only hides the HUD: there is no close-socket or insert line, although
    // text was gathered.
    EXPECT_EQ(on(talk::Cancel{}, 100ms), Lines{HIDDEN});
    EXPECT_TRUE(m.ended());
}

TEST_F(Machine, CancelOrTheChannelsEndWhileListeningDropsTheMicrophone) {
    for (TalkEvent e : {TalkEvent{talk::Cancel{}}, TalkEvent{talk::CommandsEnded{}}}) {
        m = TalkMachine{TalkNames{"h", "s"}};
        listening();
        on(talk::SocketMessage{msg_text("text")});
        // Before Finish, both a cancel and the end of the command channel drop the capture instead
        // of finishing it, and nothing is inserted.
        EXPECT_EQ(on(e), (Lines{"drop-capture", HIDDEN}));
        EXPECT_TRUE(m.ended());
    }
}

TEST_F(Machine, CommandsWhileStartingAreActedOnOnceTheMicrophoneRuns) {
    // Cancel: the microphone stops at once and nothing connects.
    EXPECT_EQ(on(talk::Cancel{}), Lines{});
    EXPECT_EQ(on(talk::CommandsEnded{}), Lines{});
    EXPECT_EQ(on(talk::CaptureStarted{true}), (Lines{"drop-capture", HIDDEN}));
    EXPECT_TRUE(m.ended());

    // Finish: the microphone stops at once; the session still opens and gets what was heard.
    m = TalkMachine{TalkNames{"h", "s"}};
    EXPECT_EQ(finish(), Lines{});
    EXPECT_EQ(on(talk::CommandsEnded{}), Lines{});
    // A held Finish acts as soon as the capture runs: the listening row appears, the capture stops
    // and the connection is still made.
    EXPECT_EQ(on(talk::CaptureStarted{true}), (Lines{LISTENING, "finish-capture", "connect"}));
    EXPECT_FALSE(m.wants_commands());
    // Draining and closing the stream wait for Connected at 3 s; the idle timer counts from there,
    // 3 s + 1.5 s = 4.5 s, not from the Finish at 0.
    EXPECT_EQ(on(talk::Connected{true}, 3s),
              (Lines{"drain-frames", CLOSE_STREAM, "hud listening||Đang hoàn tất…"}));
    EXPECT_EQ(*m.timer(TalkTimer::Idle), TimePoint{} + 4500ms);

    // The end of the channel without a command is a cancel.
    m = TalkMachine{TalkNames{"h", "s"}};
    // No Finish came first, so the channel's end counts as a cancel.
    EXPECT_EQ(on(talk::CommandsEnded{}), Lines{});
    EXPECT_EQ(on(talk::CaptureStarted{true}), (Lines{"drop-capture", HIDDEN}));
}

TEST_F(Machine, CommandsWhileConnectingStopTheMicrophoneAtOnce) {
    on(talk::CaptureStarted{true});
    EXPECT_TRUE(m.wants_commands());
    // During Connecting a Finish stops the capture at once, but drain-frames and close-stream wait
    // for Connected.
    EXPECT_EQ(finish(), Lines{"finish-capture"});
    EXPECT_EQ(on(talk::CommandsEnded{}), Lines{});
    EXPECT_FALSE(m.wants_commands());
    EXPECT_EQ(on(talk::Connected{true}, 1s),
              (Lines{"drain-frames", CLOSE_STREAM, "hud listening||Đang hoàn tất…"}));
    EXPECT_EQ(m.phase(), TalkPhase::Finishing);

    // Cancel or the channel's end during Connecting drops the capture and hides; the later
    // Connected result is ignored.
    for (TalkEvent e : {TalkEvent{talk::Cancel{}}, TalkEvent{talk::CommandsEnded{}}}) {
        m = TalkMachine{TalkNames{"h", "s"}};
        on(talk::CaptureStarted{true});
        EXPECT_EQ(on(e), (Lines{"drop-capture", HIDDEN}));
        EXPECT_TRUE(m.ended());
        EXPECT_FALSE(m.wants_connect());
        EXPECT_EQ(on(talk::Connected{true}), Lines{});
    }
}

TEST_F(Machine, KeepAliveOnlyOnceOpenedThenEveryEightSeconds) {
    on(talk::CaptureStarted{true});
    on(talk::Connected{true}, 1s);
    // The first tick (at the connection) is consumed.
    EXPECT_EQ(*m.timer(TalkTimer::KeepAlive), TimePoint{} + 9s);
    // Before SocketOpen a due keep-alive sends nothing.
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::KeepAlive}, 9s), Lines{});
    EXPECT_EQ(on(talk::SocketOpen{}, 10s), Lines{KEEP_ALIVE});
    // The open sends one keep-alive and re-arms the timer 8 s later: 10 s + 8 s = 17 s.
    EXPECT_EQ(*m.timer(TalkTimer::KeepAlive), TimePoint{} + 17s);
    // A wake-up before the due time sends nothing.
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::KeepAlive}, 16s), Lines{});
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::KeepAlive}, 17s), Lines{KEEP_ALIVE});
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::KeepAlive}, 25s), Lines{KEEP_ALIVE});
    // A late wake-up does not make up for the ticks it missed.
    EXPECT_EQ(on(talk::TimerDue{TalkTimer::KeepAlive}, 50s), Lines{KEEP_ALIVE});
    // The next tick is 8 s after the late wake-up: 50 s + 8 s = 57 s.
    EXPECT_EQ(*m.timer(TalkTimer::KeepAlive), TimePoint{} + 57s);
    finish(51s);
    // Finish clears the keep-alive timer, so no keep-alive follows the close-stream frame.
    EXPECT_FALSE(m.timer(TalkTimer::KeepAlive));
}

TEST_F(Machine, TheCaptureEndingByItselfKeepsTheSessionOpen) {
    listening();
    // The capture ending without a command produces no effects and leaves the machine in
    // Listening.
    EXPECT_EQ(on(talk::FramesEnded{}), Lines{});
    EXPECT_FALSE(m.wants_frames());
    EXPECT_EQ(m.phase(), TalkPhase::Listening);
    // Finish after the frames ended still emits finish-capture and the rest of the sequence.
    EXPECT_EQ(finish(), (Lines{"finish-capture", "drain-frames", CLOSE_STREAM,
                               "hud listening||Đang hoàn tất…"}));
}

// Once Finish has stopped the microphone, what it heard is all there is: its failure is no news.
TEST_F(Machine, TheMicrophoneIsWatchedOnlyWhileItsAudioIsWanted) {
    // Before CaptureStarted there is no microphone to watch.
    EXPECT_FALSE(m.wants_microphone());
    on(talk::CaptureStarted{true});
    EXPECT_TRUE(m.wants_microphone());
    EXPECT_EQ(finish(), Lines{"finish-capture"});
    EXPECT_FALSE(m.wants_microphone());
    // A microphone failure after Finish in Connecting is ignored, and the machine keeps waiting
    // for Connected.
    EXPECT_EQ(on(talk::MicrophoneFailed{}), Lines{});
    EXPECT_EQ(m.phase(), TalkPhase::Connecting);

    m = TalkMachine{TalkNames{"h", "s"}};
    listening();
    EXPECT_TRUE(m.wants_microphone());
    finish();
    EXPECT_FALSE(m.wants_microphone());
    EXPECT_EQ(on(talk::MicrophoneFailed{}), Lines{});
    EXPECT_EQ(m.phase(), TalkPhase::Finishing);
}

TEST_F(Machine, EveryFailureShowsItsRow) {
    // Shared row for a lost connection; it appears both after a close once the socket opened and
    // after an account check that finds nothing.
    const std::string lost = "hud error|Không chép được lời|Mất kết nối tới speech.example";
    struct Case {
        std::string name;
        std::vector<TalkEvent> events;
        Lines last;
    };
    // The cases cover where the capture is dropped first: only the "or anything else" and
    // insertion rows lack drop-capture, since the capture had already stopped.
    const Case cases[] = {
        {"microphone",
         {talk::CaptureStarted{false}},
         {"hud error|Không mở được micro|Kiểm tra quyền micro và thiết bị thu âm"}},
        {"microphone lost while connecting",
         {talk::CaptureStarted{true}, talk::MicrophoneFailed{}},
         {"drop-capture", "hud error|Không mở được micro|Kiểm tra quyền micro và thiết bị thu âm"}},
        {"microphone lost while listening",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketOpen{},
          talk::SocketMessage{msg_text("half")}, talk::MicrophoneFailed{}},
         {"drop-capture", "hud error|Không mở được micro|Kiểm tra quyền micro và thiết bị thu âm"}},
        {"bridge page not ready",
         {talk::CaptureStarted{true}, talk::Connected{false}},
         {"drop-capture", "hud error|Không mở được speech.example|Kiểm tra mạng rồi thử lại"}},
        {"service error while listening",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketOpen{},
          talk::SocketMessage{R"({"type":"TranscriptError"})"}},
         {"drop-capture", "hud error|Claude báo lỗi khi chép lời|Thử lại sau giây lát"}},
        {"\"error\" is the same",
         {talk::CaptureStarted{true}, talk::Connected{true},
          talk::SocketMessage{R"({"type":"error","message":"boom"})"}},
         {"drop-capture", "hud error|Claude báo lỗi khi chép lời|Thử lại sau giây lát"}},
        {"closed after the open",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketOpen{},
          talk::SocketClosed{}},
         {"drop-capture", lost}},
        {"closed before the open: the account check",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketClosed{}},
         {"drop-capture", "check-account"}},
        {"and it says signed out",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketClosed{},
          talk::AccountChecked{true}},
         {"push-state",
          "hud error|Không chép được lời|Chưa đăng nhập Claude: mở Cài đặt từ khay hệ thống"}},
        {"or anything else",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketClosed{},
          talk::AccountChecked{false}},
         {lost}},
        {"insertion",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketMessage{msg_text("words")},
          talk::Finish{}, talk::SocketMessage{ENDPOINT}, talk::Inserted{false}},
         {"hud error|Không chèn được chữ|Thử chế độ dán trong Cài đặt"}},
        {"insertion, the text kept among the recent items",
         {talk::CaptureStarted{true}, talk::Connected{true}, talk::SocketMessage{msg_text("words")},
          talk::Finish{}, talk::SocketMessage{ENDPOINT}, talk::Inserted{false, false, true}},
         {"hud error|Không chèn được chữ|Thử chế độ dán trong Cài đặt · Đã giữ lời vừa nói: "
          "Chép lần nói gần nhất ở khay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TalkMachine machine{TalkNames{"speech.example", "Claude"}};
        // Every event is fed at time zero, and only the last event's effects are compared.
        Lines last;
        for (auto e : c.events) {
            // Clearing before each event leaves only the final event's effects in last.
            last.clear();
            for (const auto& effect : machine.on(e, TimePoint{})) last.push_back(describe(effect));
        }
        EXPECT_EQ(last, c.last);
        // The account check case is not ended: it waits for AccountChecked.
        if (c.last.back() != "check-account") {
            EXPECT_TRUE(machine.ended());
            // Nothing more happens once ended.
            EXPECT_TRUE(machine.on(talk::SocketClosed{}, TimePoint{}).empty());
        } else {
            EXPECT_EQ(machine.phase(), TalkPhase::CheckingAccount);
            // While the account is checked, neither the socket nor the command channel is watched.
            EXPECT_FALSE(machine.wants_socket() || machine.wants_commands());
        }
    }
}

}  // namespace
}  // namespace kivo
