// The dictation job's decisions, kept apart from its waiting: a state machine fed one event at a
// time (a frame, a talk command, a socket event, a timer, the outcome of a step) that answers with
// the effects the job must carry out, in order. It owns the transcript and the job's timers; it
// does no I/O, so every rule is tested event by event on made-up times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dictation/transcript.hpp"
#include "kit/clock.hpp"

namespace kivo {

enum class TalkPhase {
    Starting,
    Connecting,
    Listening,
    Finishing,
    CheckingAccount,
    Delivering,
    Ended
};

enum class TalkTimer { KeepAlive, Deadline, Idle };

namespace talk {

// --- events ---------------------------------------------------------------------------------
struct CaptureStarted {
    bool ok = false;
};
// The talk commands, and the end of their channel.
struct Finish {};
struct Cancel {};
struct CommandsEnded {};
// open_socket gave a socket (or none: the bridge page was not ready).
struct Connected {
    bool ok = false;
};
struct Frame {
    std::vector<std::uint8_t> bytes;
};
struct FramesEnded {};
// The running microphone failed by itself (the sound server went away).
struct MicrophoneFailed {};
struct SocketOpen {};
struct SocketMessage {
    std::string text;
};
// The socket's Close, or the end of its event queue.
struct SocketClosed {};
struct TimerDue {
    TalkTimer timer;
};
// The speech account check's answer: signed out, or anything else.
struct AccountChecked {
    bool signed_out = false;
};
struct Inserted {
    bool ok = false;
    bool stopped = false;  // the insertion was called off before a key went out
    bool kept = false;     // the text is among the recent items, to be copied from there
};
// Esc, or a newer dictation: the dictation ends wherever it is and inserts nothing. Until its
// release the recogniser's own TalkCancel does the same; after it, this is the only way.
struct Stopped {};

// --- effects --------------------------------------------------------------------------------
struct ShowHud {
    std::string mode;
    std::string text;
    std::string note;
};
// Read the organisation cookie and the language, open the session socket, report Connected.
struct Connect {};
struct SendFrame {
    std::vector<std::uint8_t> bytes;
};
struct SendText {
    std::string text;
};
// Stop the microphone; its last, shorter frame joins the frame queue.
struct FinishCapture {};
// Send every frame still in the queue, without waiting for more.
struct DrainFrames {};
// Stop the microphone and throw the rest away.
struct DropCapture {};
// Run the speech account check and report AccountChecked.
struct CheckAccount {};
struct PushState {};
struct CloseSocket {};
// Insert at the cursor with the insert mode in force, and report Inserted.
struct InsertText {
    std::string text;
};

}  // namespace talk

using TalkEvent =
    std::variant<talk::CaptureStarted, talk::Finish, talk::Cancel, talk::CommandsEnded,
                 talk::Connected, talk::Frame, talk::FramesEnded, talk::MicrophoneFailed,
                 talk::SocketOpen, talk::SocketMessage, talk::SocketClosed, talk::TimerDue,
                 talk::AccountChecked, talk::Inserted, talk::Stopped>;
using TalkEffect =
    std::variant<talk::ShowHud, talk::Connect, talk::SendFrame, talk::SendText, talk::FinishCapture,
                 talk::DrainFrames, talk::DropCapture, talk::CheckAccount, talk::PushState,
                 talk::CloseSocket, talk::InsertText>;
using TalkEffects = std::vector<TalkEffect>;

// One effect as a short line ("hud listening|text|note", "send-frame 3200 bytes", ...), for logs
// and tests.
std::string describe(const TalkEffect& effect);

// The speech service's names that the failure messages show.
struct TalkNames {
    std::string host;  // e.g. "claude.ai"
    std::string site;  // e.g. "Claude"
};

inline constexpr std::string_view KEEP_ALIVE_MESSAGE = R"({"type":"KeepAlive"})";
inline constexpr std::string_view CLOSE_STREAM_MESSAGE = R"({"type":"CloseStream"})";

inline constexpr std::string_view NOTE_LISTENING = "Đang nghe…";
inline constexpr std::string_view NOTE_FINISHING = "Đang hoàn tất…";

class TalkMachine {
  public:
    static constexpr Duration KEEP_ALIVE_PERIOD = std::chrono::seconds(8);
    static constexpr Duration FINISH_DEADLINE = std::chrono::seconds(5);
    static constexpr Duration FINISH_IDLE = std::chrono::milliseconds(1500);

    explicit TalkMachine(TalkNames names) : names_(std::move(names)) {}

    // Feeds one event that happened at `now`; returns what to do, in order.
    TalkEffects on(TalkEvent event, TimePoint now);

    TalkPhase phase() const { return phase_; }
    bool ended() const { return phase_ == TalkPhase::Ended; }

    // The sources the job waits on now.
    bool wants_commands() const;
    bool wants_frames() const { return phase_ == TalkPhase::Listening && !frames_ended_; }
    bool wants_socket() const {
        return phase_ == TalkPhase::Listening || phase_ == TalkPhase::Finishing;
    }
    bool wants_connect() const { return phase_ == TalkPhase::Connecting; }
    // Whether a failure of the microphone matters now: it runs and its audio is still wanted.
    bool wants_microphone() const {
        return (phase_ == TalkPhase::Connecting || phase_ == TalkPhase::Listening) &&
               !capture_finished_;
    }
    // Whether Esc or a newer dictation can still stop the job (until its text goes out).
    bool wants_stop() const {
        return phase_ != TalkPhase::Delivering && phase_ != TalkPhase::Ended;
    }
    // When the timer is due, if it runs in this phase.
    std::optional<TimePoint> timer(TalkTimer which) const;

    // True once a Finish or Cancel arrived: the dispatcher has then taken this job out of the
    // talk control.
    bool commanded() const { return finish_requested_ || cancel_requested_; }
    bool opened() const { return opened_; }
    const TranscriptState& transcript() const { return transcript_; }

  private:
    TalkEffects on_command(bool finish, TimePoint now);
    TalkEffects on_commands_ended(TimePoint now);
    TalkEffects on_message(const std::string& text, TimePoint now);
    TalkEffects on_closed();
    TalkEffects on_timer(TalkTimer which, TimePoint now);
    TalkEffects enter_listening(TimePoint now);
    TalkEffects enter_finishing(TimePoint now, bool capture_finished);
    TalkEffects deliver();
    TalkEffects cancel(bool drop_capture);
    TalkEffects fail(std::string text, std::string note, bool drop_capture);
    talk::ShowHud transcript_hud(std::string_view note) const;

    TalkNames names_;
    TalkPhase phase_ = TalkPhase::Starting;
    TranscriptState transcript_;
    bool opened_ = false;
    bool frames_ended_ = false;
    bool commands_ended_ = false;
    bool finish_requested_ = false;
    bool cancel_requested_ = false;
    bool capture_finished_ = false;
    TimePoint keep_alive_at_{};
    TimePoint deadline_at_{};
    TimePoint idle_at_{};
};

}  // namespace kivo
