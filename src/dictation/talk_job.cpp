#include "dictation/talk_job.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio/capture.hpp"
#include "audio/level_reporter.hpp"
#include "bridge/bridges.hpp"
#include "dictation/speech_session.hpp"
#include "dictation/talk_machine.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/debug_log.hpp"

namespace kivo {

namespace {

using audio::Frame;
using bridge::BridgeKind;
using bridge::BridgeSocket;
using bridge::SocketEvent;
using ConnectResult = std::optional<BridgeSocket>;

// A wait source that is never ready: fills the unused places of a round.
class Never final : public Waitable {
  public:
    bool ready() const override { return false; }
    void subscribe(const std::shared_ptr<WaitSlot>&) override {}
    void unsubscribe(const std::shared_ptr<WaitSlot>&) override {}
};

// A timer as a wait source: ready once the clock has reached its time. The wait's own deadline
// (the earliest timer) is what wakes the waiter.
class TimerSource final : public Waitable {
  public:
    TimerSource(Clock& clock, TimePoint when) : clock_(clock), when_(when) {}
    bool ready() const override { return clock_.now() >= when_; }
    void subscribe(const std::shared_ptr<WaitSlot>&) override {}
    void unsubscribe(const std::shared_ptr<WaitSlot>&) override {}

  private:
    Clock& clock_;
    TimePoint when_;
};

enum class Source {
    Commands,
    Frames,
    Microphone,
    Socket,
    Connect,
    Stopped,
    KeepAlive,
    Deadline,
    Idle
};

class TalkRunner {
  public:
    TalkRunner(const JobEnv& env, Receiver<TalkCommand> commands, AccountCheck check_account)
        : env_(env),
          state_(env.state),
          clock_(env.state.clock),
          check_account_(std::move(check_account)),
          machine_(TalkNames{env.state.endpoints.speech_host_name(),
                             env.state.endpoints.speech_site_name}),
          commands_(std::move(commands)),
          stops_(env.state.talk_stop_gen.subscribe()),
          random_(std::random_device{}()) {}

    ~TalkRunner() { release(); }

    void run() {
        start_capture();
        while (!machine_.ended() && wait_round()) {
        }
        release();
    }

  private:
    void start_capture() {
        auto [frames_tx, frames_rx] = make_channel<Frame>();
        frames_ = std::move(frames_rx);
        AppState& state = state_;
        auto level = audio::make_level_reporter(
            clock_, [&state](float value) { send_hud_level(state, value); });
        // The capture holds the only sender: the frame queue ends when the capture stops. Its
        // start and stop are bounded in real time, whatever clock the job runs on.
        auto started = audio::start_capture(env_.audio, std::move(frames_tx), std::move(level));
        if (started) {
            capture_ = std::move(*started);
            // A command that arrived while the microphone was starting is acted on at once.
            while (auto c = commands_.try_recv()) feed_command(*c);
            if (commands_.closed()) feed(talk::CommandsEnded{});
        } else {
            debug_log("dictation: the microphone did not start: " + started.error());
        }
        feed(talk::CaptureStarted{started.has_value()});
    }

    // Waits for the first ready of the phase's sources, polled in a random order, and feeds the
    // one event it finds. The others stay untouched until the next round. False when the phase
    // has nothing to wait for, which no phase the job waits in allows.
    bool wait_round() {
        std::vector<std::pair<Waitable*, Source>> sources;
        std::optional<TimerSource> keep_alive, deadline, idle;
        std::optional<TimePoint> earliest;
        auto add_timer = [&](std::optional<TimerSource>& slot, TalkTimer which, Source source) {
            if (auto when = machine_.timer(which)) {
                slot.emplace(clock_, *when);
                sources.emplace_back(&*slot, source);
                earliest = earliest ? std::min(*earliest, *when) : *when;
            }
        };
        if (machine_.wants_commands()) sources.emplace_back(&commands_, Source::Commands);
        if (machine_.wants_frames()) sources.emplace_back(&frames_, Source::Frames);
        if (machine_.wants_microphone() && capture_)
            sources.emplace_back(&audio::failed(*capture_), Source::Microphone);
        if (machine_.wants_socket() && socket_)
            sources.emplace_back(&socket_->events(), Source::Socket);
        if (machine_.wants_connect()) sources.emplace_back(&connecting_, Source::Connect);
        if (machine_.wants_stop()) sources.emplace_back(&stops_, Source::Stopped);
        add_timer(keep_alive, TalkTimer::KeepAlive, Source::KeepAlive);
        add_timer(deadline, TalkTimer::Deadline, Source::Deadline);
        add_timer(idle, TalkTimer::Idle, Source::Idle);
        if (sources.empty()) {
            debug_log("dictation: nothing to wait for");
            return false;
        }
        std::shuffle(sources.begin(), sources.end(), random_);

        Never never;
        std::array<Waitable*, 6> slots{&never, &never, &never, &never, &never, &never};
        for (std::size_t i = 0; i < sources.size() && i < slots.size(); ++i)
            slots[i] = sources[i].first;
        auto index = wait_any(
            clock_, {slots[0], slots[1], slots[2], slots[3], slots[4], slots[5]}, earliest);
        if (!index) {
            // The deadline passed: the due timer is the source.
            for (std::size_t i = 0; i < sources.size(); ++i)
                if (sources[i].first->ready()) index = i;
            if (!index) return true;
        }
        take(sources[*index].second);
        return true;
    }

    void take(Source source) {
        switch (source) {
            case Source::Commands:
                if (auto c = commands_.try_recv())
                    feed_command(*c);
                else if (commands_.closed())
                    feed(talk::CommandsEnded{});
                return;
            case Source::Frames:
                if (auto f = frames_.try_recv())
                    feed(talk::Frame{std::move(*f)});
                else if (frames_.closed())
                    feed(talk::FramesEnded{});
                return;
            case Source::Microphone: {
                std::optional<std::string> reason;
                audio::failed(*capture_).recv_until(clock_, std::nullopt, reason);
                debug_log("dictation: the microphone failed: " +
                          reason.value_or("its thread ended"));
                return feed(talk::MicrophoneFailed{});
            }
            case Source::Socket: {
                auto e = socket_->events().try_recv();
                if (!e) {
                    if (socket_->events().closed()) feed(talk::SocketClosed{});
                    return;
                }
                switch (e->type) {
                    case SocketEvent::Type::Open:
                        return feed(talk::SocketOpen{});
                    case SocketEvent::Type::Msg:
                        return feed(talk::SocketMessage{std::move(e->text)});
                    case SocketEvent::Type::Close:
                        return feed(talk::SocketClosed{});
                }
                return;
            }
            case Source::Connect: {
                auto result = connecting_.recv(clock_);
                if (result && *result) socket_ = std::move(**result);
                return feed(talk::Connected{socket_.has_value()});
            }
            case Source::Stopped:
                stops_.borrow_and_mark();
                return feed(talk::Stopped{});
            case Source::KeepAlive:
                return feed(talk::TimerDue{TalkTimer::KeepAlive});
            case Source::Deadline:
                return feed(talk::TimerDue{TalkTimer::Deadline});
            case Source::Idle:
                return feed(talk::TimerDue{TalkTimer::Idle});
        }
    }

    void feed_command(TalkCommand command) {
        if (command == TalkCommand::Finish)
            feed(talk::Finish{});
        else
            feed(talk::Cancel{});
    }

    // Feeds an event and carries out its effects; effects that report an outcome (account
    // check, insertion) feed that outcome after the effects before it are done.
    void feed(TalkEvent event) {
        pending_.push_back(std::move(event));
        while (!pending_.empty()) {
            TalkEvent next = std::move(pending_.front());
            pending_.pop_front();
            for (auto& effect : machine_.on(std::move(next), clock_.now())) carry_out(effect);
        }
    }

    void carry_out(TalkEffect& effect) {
        std::visit(
            [this](auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, talk::ShowHud>) {
                    show(e);
                } else if constexpr (std::is_same_v<E, talk::Connect>) {
                    connect();
                } else if constexpr (std::is_same_v<E, talk::SendFrame>) {
                    if (socket_) socket_->send_binary(e.bytes);
                } else if constexpr (std::is_same_v<E, talk::SendText>) {
                    if (socket_) socket_->send_text(e.text);
                } else if constexpr (std::is_same_v<E, talk::FinishCapture>) {
                    if (capture_) audio::finish_capture(std::move(*capture_));
                    capture_.reset();
                } else if constexpr (std::is_same_v<E, talk::DrainFrames>) {
                    while (auto f = frames_.try_recv())
                        if (socket_) socket_->send_binary(*f);
                } else if constexpr (std::is_same_v<E, talk::DropCapture>) {
                    capture_.reset();
                } else if constexpr (std::is_same_v<E, talk::CheckAccount>) {
                    const SignInStatus status = check_account_(state_);
                    pending_.push_back(talk::AccountChecked{status == SignInStatus::Out});
                } else if constexpr (std::is_same_v<E, talk::PushState>) {
                    push_state(state_);
                } else if constexpr (std::is_same_v<E, talk::CloseSocket>) {
                    socket_.reset();
                } else if constexpr (std::is_same_v<E, talk::InsertText>) {
                    insert(e.text);
                }
            },
            effect);
    }

    // Once this job has had its Finish or Cancel, the dispatcher holds nothing of it in the talk
    // control: a sender there belongs to a newer dictation, whose HUD this one must not touch.
    void show(const talk::ShowHud& hud) {
        if (hud.mode == "error") debug_log("dictation failed: " + hud.text + " / " + hud.note);
        if (machine_.commanded()) {
            std::lock_guard lock(state_.talk_mutex);
            if (state_.talk_control) return;
        }
        show_hud(state_, hud.mode, hud.text, hud.note);
    }

    // The cookie read and the socket's opening may each wait for the bridge page; they run on a
    // task of their own so that a Cancel meanwhile stops the microphone at once.
    void connect() {
        auto [tx, rx] = make_oneshot<ConnectResult>();
        connecting_ = std::move(rx);
        auto sender = std::make_shared<OneShotSender<ConnectResult>>(std::move(tx));
        AppState& state = state_;
        connect_task_ = state.runtime.spawn([&state, sender] {
            const std::string organisation = organisation_from_cookie(
                state.bridges->read_cookie(BridgeKind::Claude, std::string(ORGANISATION_COOKIE)));
            const std::string language(speech_language(state.prefs().stt_language));
            const std::string address =
                speech_session_address(state.endpoints, language, organisation);
            sender->send(state.bridges->open_socket(BridgeKind::Claude, address, {}));
        });
    }

    // Esc or a newer dictation during the settle or the wait for released modifiers calls the
    // insertion off: the text would land in whatever has the focus by then.
    void insert(const std::string& text) {
        const InsertMode mode = state_.prefs().insert_mode;
        if (stops_.has_changed()) {
            pending_.push_back(talk::Inserted{false, true});
            return;
        }
        auto inserted =
            env_.text.insert_text(text, mode, [this] { return stops_.has_changed(); });
        const bool stopped = !inserted && inserted.error() == INSERT_STOPPED;
        if (!inserted && !stopped) debug_log("dictation: insertion failed: " + inserted.error());
        // Kept when it went in or failed to; a dictation the user stopped is not kept.
        const bool kept = !stopped && remember_dictation(state_, text, inserted.has_value());
        pending_.push_back(talk::Inserted{inserted.has_value(), stopped, kept});
    }

    // Everything still held goes, whichever way the job ends: the microphone without its rest,
    // the socket (closed in the page), and a connection attempt still under way (its socket, if
    // it gets one, is closed as soon as it arrives).
    void release() {
        capture_.reset();
        socket_.reset();
        connect_task_.join();
        connecting_ = {};
    }

    JobEnv env_;
    AppState& state_;
    Clock& clock_;
    AccountCheck check_account_;
    TalkMachine machine_;
    Receiver<TalkCommand> commands_;
    Receiver<Frame> frames_;
    std::optional<audio::CaptureHandle> capture_;
    std::optional<BridgeSocket> socket_;
    OneShotReceiver<ConnectResult> connecting_;
    Watch<std::uint64_t>::Receiver stops_;
    TaskHandle connect_task_;
    std::deque<TalkEvent> pending_;
    std::minstd_rand random_;
};

}  // namespace

void run_talk_job(const JobEnv& env, Receiver<TalkCommand> commands, AccountCheck check_account) {
    TalkRunner runner(env, std::move(commands), std::move(check_account));
    runner.run();
}

}  // namespace kivo
