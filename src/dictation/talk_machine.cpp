/*
 * Implements the TalkMachine's transitions. on() picks a handler by event type, checks the event
 * against the current phase, and returns effects while moving the phase forward. The phases run
 * Starting, Connecting, Listening, Finishing, then Delivering or straight to Ended;
 * CheckingAccount handles a socket that closed before it opened. finish_requested_ and
 * cancel_requested_ remember a command that came too early, so it is acted on when its phase is
 * reached, and capture_finished_ stops FinishCapture from going out twice. Every failure or cancel
 * ends through fail() or cancel(), and every transcript reaches the cursor through deliver().
 */
#include "dictation/talk_machine.hpp"

#include <type_traits>

namespace kivo {

namespace {

// Joins a set of lambdas, one per variant alternative, into one visitor for std::visit.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide, so Overloaded{...} takes its lambda types without naming them.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Pieces of the error HUD. CONNECT_TITLE, LOST_NOTE and SIGNED_OUT_NOTE_START get names_.host or
// names_.site appended, and SERVICE_ERROR_TITLE gets names_.site put in front, so their edge
// spaces are part of the joined message.
constexpr std::string_view MIC_TITLE = "Không mở được micro";
constexpr std::string_view MIC_NOTE = "Kiểm tra quyền micro và thiết bị thu âm";
constexpr std::string_view CONNECT_TITLE = "Không mở được ";
constexpr std::string_view CONNECT_NOTE = "Kiểm tra mạng rồi thử lại";
constexpr std::string_view SERVICE_ERROR_TITLE = " báo lỗi khi chép lời";
constexpr std::string_view SERVICE_ERROR_NOTE = "Thử lại sau giây lát";
constexpr std::string_view NO_TEXT_TITLE = "Không chép được lời";
constexpr std::string_view LOST_NOTE = "Mất kết nối tới ";
constexpr std::string_view SIGNED_OUT_NOTE_START = "Chưa đăng nhập ";
constexpr std::string_view SIGNED_OUT_NOTE_END = ": mở Cài đặt từ khay hệ thống";
// INSERT_NOTE gets KEPT_NOTE appended when the Inserted event reports kept.
constexpr std::string_view INSERT_TITLE = "Không chèn được chữ";
constexpr std::string_view INSERT_NOTE = "Thử chế độ dán trong Cài đặt";
// Said after the advice when the text was kept: it is not lost, and where to get it back.
constexpr std::string_view KEPT_NOTE = " · Đã giữ lời vừa nói: Chép lần nói gần nhất ở khay";

// The HUD effect that hides it; deliver() and cancel() both end with it.
talk::ShowHud hidden() {
    return {"hidden", "", ""};
}

}  // namespace

// Every lambda returns std::string, so the visit has a single result type. An effect alternative
// without a lambda would not compile. Example: a SendFrame of 3200 bytes gives "send-frame 3200
// bytes".
std::string describe(const TalkEffect& effect) {
    return std::visit(
        Overloaded{
            [](const talk::ShowHud& h) { return "hud " + h.mode + "|" + h.text + "|" + h.note; },
            [](const talk::Connect&) { return std::string("connect"); },
            [](const talk::SendFrame& f) {
                return "send-frame " + std::to_string(f.bytes.size()) + " bytes";
            },
            [](const talk::SendText& t) { return "send-text " + t.text; },
            [](const talk::FinishCapture&) { return std::string("finish-capture"); },
            [](const talk::DrainFrames&) { return std::string("drain-frames"); },
            [](const talk::DropCapture&) { return std::string("drop-capture"); },
            [](const talk::CheckAccount&) { return std::string("check-account"); },
            [](const talk::PushState&) { return std::string("push-state"); },
            [](const talk::CloseSocket&) { return std::string("close-socket"); },
            [](const talk::InsertText& i) { return "insert " + i.text; },
        },
        effect);
}

// Starting is not listed, so commands are not waited on then; one that reaches on() in Starting is
// only recorded.
bool TalkMachine::wants_commands() const {
    switch (phase_) {
        case TalkPhase::Connecting:
        case TalkPhase::Listening:
        case TalkPhase::Finishing:
            return !commands_ended_;
        default:
            return false;
    }
}

// Each timer runs in one phase only: KeepAlive in Listening, Deadline and Idle in Finishing. Any
// other pair gives no time, so the wait leaves that timer out.
std::optional<TimePoint> TalkMachine::timer(TalkTimer which) const {
    if (phase_ == TalkPhase::Listening && which == TalkTimer::KeepAlive) return keep_alive_at_;
    if (phase_ == TalkPhase::Finishing && which == TalkTimer::Deadline) return deadline_at_;
    if (phase_ == TalkPhase::Finishing && which == TalkTimer::Idle) return idle_at_;
    return std::nullopt;
}

// Once Ended, every later event is swallowed, so late frames or socket messages produce nothing.
TalkEffects TalkMachine::on(TalkEvent event, TimePoint now) {
    if (ended()) return {};
    return std::visit(
        Overloaded{
            [&](const talk::CaptureStarted& e) -> TalkEffects {
                // CaptureStarted counts only in Starting.
                if (phase_ != TalkPhase::Starting) return {};
                // No capture is running, so there is nothing to drop.
                if (!e.ok) return fail(std::string(MIC_TITLE), std::string(MIC_NOTE), false);
                // A command that came while the microphone was starting.
                if (cancel_requested_) return cancel(true);
                phase_ = TalkPhase::Connecting;
                TalkEffects out{talk::ShowHud{"listening", "", std::string(NOTE_LISTENING)}};
                // A Finish recorded during Starting stops the microphone before connecting.
                // capture_finished_ keeps enter_finishing from sending FinishCapture again.
                if (finish_requested_) {
                    // Nothing said after the release belongs to this dictation.
                    out.push_back(talk::FinishCapture{});
                    capture_finished_ = true;
                }
                // Connect comes last, after the listening HUD.
                out.push_back(talk::Connect{});
                return out;
            },
            [&](const talk::Finish&) { return on_command(true, now); },
            [&](const talk::Cancel&) { return on_command(false, now); },
            [&](const talk::CommandsEnded&) { return on_commands_ended(now); },
            [&](const talk::Connected& e) -> TalkEffects {
                if (phase_ != TalkPhase::Connecting) return {};
                // The microphone is running by now, so the failure drops it.
                if (!e.ok)
                    return fail(std::string(CONNECT_TITLE) + names_.host, std::string(CONNECT_NOTE),
                                true);
                return enter_listening(now);
            },
            [&](talk::Frame& e) -> TalkEffects {
                // Frames are forwarded only in Listening. Until then they stay queued, and
                // DrainFrames or later rounds send them.
                if (phase_ != TalkPhase::Listening) return {};
                return {talk::SendFrame{std::move(e.bytes)}};
            },
            [&](const talk::FramesEnded&) -> TalkEffects {
                // The capture stopped by itself: the session stays open.
                frames_ended_ = true;
                return {};
            },
            [&](const talk::MicrophoneFailed&) -> TalkEffects {
                // Nothing more would be heard: the user learns it now rather than when the
                // transcript stays empty.
                if (!wants_microphone()) return {};
                // wants_microphone is false once the capture was finished, so a failure while it
                // shuts down shows nothing.
                return fail(std::string(MIC_TITLE), std::string(MIC_NOTE), true);
            },
            [&](const talk::SocketOpen&) -> TalkEffects {
                if (phase_ != TalkPhase::Listening) return {};
                // opened_ lets keep-alives go out, and makes a later close count as a lost
                // connection rather than a reason to check the account.
                opened_ = true;
                return {talk::SendText{std::string(KEEP_ALIVE_MESSAGE)}};
            },
            [&](const talk::SocketMessage& e) { return on_message(e.text, now); },
            [&](const talk::SocketClosed&) { return on_closed(); },
            [&](const talk::TimerDue& e) { return on_timer(e.timer, now); },
            [&](const talk::AccountChecked& e) -> TalkEffects {
                if (phase_ != TalkPhase::CheckingAccount) return {};
                if (e.signed_out) {
                    // PushState goes out before the error HUD.
                    TalkEffects out{talk::PushState{}};
                    auto shown = fail(std::string(NO_TEXT_TITLE),
                                      std::string(SIGNED_OUT_NOTE_START) + names_.site +
                                          std::string(SIGNED_OUT_NOTE_END),
                                      false);
                    out.insert(out.end(), shown.begin(), shown.end());
                    return out;
                }
                // Not signed out: the close is reported as a lost connection.
                return fail(std::string(NO_TEXT_TITLE), std::string(LOST_NOTE) + names_.host,
                            false);
            },
            [&](const talk::Inserted& e) -> TalkEffects {
                if (phase_ != TalkPhase::Delivering) return {};
                // Success, or an insertion that was called off, ends silently.
                if (e.ok || e.stopped) {
                    phase_ = TalkPhase::Ended;
                    return {};
                }
                std::string note(INSERT_NOTE);
                if (e.kept) note += KEPT_NOTE;
                return fail(std::string(INSERT_TITLE), note, false);
            },
            [&](const talk::Stopped&) -> TalkEffects {
                // Ignored in Delivering and Ended, where the text is already going in.
                if (!wants_stop()) return {};
                // Esc has hidden the HUD, or a newer dictation owns it now: nothing is shown.
                cancel_requested_ = true;
                phase_ = TalkPhase::Ended;
                TalkEffects out;
                // The capture is dropped only if it was not already finished. The socket always
                // closes, and no HUD effect follows.
                if (!capture_finished_) out.push_back(talk::DropCapture{});
                out.push_back(talk::CloseSocket{});
                return out;
            },
        },
        event);
}

// Example: a Finish in Connecting stops the capture. A later Connected{ok} enters Listening, which
// goes straight to Finishing with capture_finished true, so no second FinishCapture goes out.
TalkEffects TalkMachine::on_command(bool finish, TimePoint now) {
    switch (phase_) {
        case TalkPhase::Starting:
            // Acted on once the microphone has started.
            if (!commanded()) (finish ? finish_requested_ : cancel_requested_) = true;
            return {};
        case TalkPhase::Connecting:
            // A second command during Connecting changes nothing.
            if (commanded()) return {};
            if (!finish) {
                cancel_requested_ = true;
                return cancel(true);
            }
            // The microphone stops now; the session still gets what it heard once it opens.
            finish_requested_ = true;
            capture_finished_ = true;
            return {talk::FinishCapture{}};
        case TalkPhase::Listening:
            if (finish) {
                finish_requested_ = true;
                return enter_finishing(now, false);
            }
            cancel_requested_ = true;
            return cancel(true);
        case TalkPhase::Finishing:
            // In Finishing the capture is already finished, so Cancel only hides the HUD and
            // nothing is inserted.
            if (finish) return {};  // a second Finish changes nothing
            cancel_requested_ = true;
            return cancel(false);
        default:
            return {};
    }
}

TalkEffects TalkMachine::on_commands_ended(TimePoint now) {
    // The channel closing with no command before it counts as a Cancel.
    commands_ended_ = true;
    // After a Finish the end of the channel is expected, not a cancel.
    if (finish_requested_ || cancel_requested_) return {};
    return on_command(false, now);
}

TalkEffects TalkMachine::enter_listening(TimePoint now) {
    phase_ = TalkPhase::Listening;
    // Each session starts unopened and with an empty transcript.
    opened_ = false;
    transcript_ = {};
    // The keep-alive timer's first tick is now, and it is consumed: the next one is a period away.
    keep_alive_at_ = now + KEEP_ALIVE_PERIOD;
    // A Finish from Connecting moves straight on to Finishing.
    if (finish_requested_) return enter_finishing(now, capture_finished_);
    return {};
}

// FinishCapture comes first, so the capture's last frame is queued before DrainFrames sends the
// queue. Only then does CloseStream go out. The 5 s deadline is fixed; the 1.5 s idle timer
// restarts on each transcript change.
TalkEffects TalkMachine::enter_finishing(TimePoint now, bool capture_finished) {
    phase_ = TalkPhase::Finishing;
    TalkEffects out{talk::DrainFrames{}, talk::SendText{std::string(CLOSE_STREAM_MESSAGE)},
                    transcript_hud(NOTE_FINISHING)};
    if (!capture_finished) out.insert(out.begin(), talk::FinishCapture{});
    capture_finished_ = true;
    deadline_at_ = now + FINISH_DEADLINE;
    idle_at_ = now + FINISH_IDLE;
    return out;
}

TalkEffects TalkMachine::on_message(const std::string& text, TimePoint now) {
    // Messages outside Listening and Finishing are ignored.
    if (phase_ != TalkPhase::Listening && phase_ != TalkPhase::Finishing) return {};
    const SttMessage message = parse_stt_message(text);
    const bool finishing = phase_ == TalkPhase::Finishing;
    switch (apply_stt_message(transcript_, message)) {
        case TranscriptEffect::None:
            return {};
        case TranscriptEffect::Changed:
            if (finishing) {
                // Example: Finishing at t=0 and a change at 1.0 s move the idle timer to 2.5 s;
                // the deadline stays at 5 s.
                idle_at_ = now + FINISH_IDLE;
                return {transcript_hud(NOTE_FINISHING)};
            }
            return {transcript_hud(NOTE_LISTENING)};
        case TranscriptEffect::Endpoint:
            // An endpoint while finishing delivers at once instead of waiting for a timer.
            if (finishing) return deliver();
            return {transcript_hud(NOTE_LISTENING)};
        case TranscriptEffect::Error:
            // While finishing, what was gathered so far is still delivered.
            if (finishing) return deliver();
            return fail(names_.site + std::string(SERVICE_ERROR_TITLE),
                        std::string(SERVICE_ERROR_NOTE), true);
    }
    return {};
}

TalkEffects TalkMachine::on_closed() {
    // A close while finishing delivers whatever was gathered.
    if (phase_ == TalkPhase::Finishing) return deliver();
    if (phase_ != TalkPhase::Listening) return {};
    if (opened_)
        return fail(std::string(NO_TEXT_TITLE), std::string(LOST_NOTE) + names_.host, true);
    // Closed before it ever opened: a signed-out user or the network; the account check tells.
    phase_ = TalkPhase::CheckingAccount;
    return {talk::DropCapture{}, talk::CheckAccount{}};
}

TalkEffects TalkMachine::on_timer(TalkTimer which, TimePoint now) {
    const auto due = timer(which);
    // The due time is checked again, so a TimerDue whose time has not yet come does nothing.
    if (!due || now < *due) return {};
    if (which == TalkTimer::KeepAlive) {
        // Ticks missed while the job was busy are not made up.
        while (keep_alive_at_ <= now) keep_alive_at_ += KEEP_ALIVE_PERIOD;
        // Before SocketOpen, ticks still advance but send nothing.
        if (!opened_) return {};
        return {talk::SendText{std::string(KEEP_ALIVE_MESSAGE)}};
    }
    // The Deadline and Idle timers both end the wait the same way.
    return deliver();
}

TalkEffects TalkMachine::deliver() {
    commit_current(transcript_);
    std::string text = final_text(transcript_);
    // The socket closes and the HUD hides before any insertion. Empty text ends the job with no
    // InsertText, so no Inserted event is awaited.
    TalkEffects out{talk::CloseSocket{}, hidden()};
    if (text.empty()) {
        phase_ = TalkPhase::Ended;
        return out;
    }
    phase_ = TalkPhase::Delivering;
    out.push_back(talk::InsertText{std::move(text)});
    return out;
}

// cancel() hides the HUD; fail() instead shows the error in it.
TalkEffects TalkMachine::cancel(bool drop_capture) {
    phase_ = TalkPhase::Ended;
    TalkEffects out;
    if (drop_capture) out.push_back(talk::DropCapture{});
    out.push_back(hidden());
    return out;
}

TalkEffects TalkMachine::fail(std::string text, std::string note, bool drop_capture) {
    phase_ = TalkPhase::Ended;
    TalkEffects out;
    if (drop_capture) out.push_back(talk::DropCapture{});
    out.push_back(talk::ShowHud{"error", std::move(text), std::move(note)});
    return out;
}

// The running transcript, shown in listening mode with the note for the current phase.
talk::ShowHud TalkMachine::transcript_hud(std::string_view note) const {
    return {"listening", final_text(transcript_), std::string(note)};
}

}  // namespace kivo
