// Opening, using and closing the realtime session over the bridge.
#include "grok/realtime.hpp"

#include "bridge/bridges.hpp"
#include "core/app_state.hpp"
#include "grok/realtime_frames.hpp"
#include "grok/realtime_response.hpp"
#include "kit/debug_log.hpp"

namespace kivo::grok {
namespace {

using bridge::SocketEvent;

// Event: `event` holds one. Ended: the deadline passed or the queue closed. Stopped: the stop
// signal is ready.
enum class Wait { Event, Ended, Stopped };

// Waits for the next event before the deadline, or for the stop signal, which wins over events
// already queued. Ended: at the deadline or when the queue ended.
Wait next_event(bridge::BridgeSocket& socket, Clock& clock, Waitable* stop, TimePoint deadline,
                std::optional<SocketEvent>& event) {
    Receiver<SocketEvent>& events = socket.events();
    for (;;) {
        // Checked before draining the queue, so a ready stop wins even over events already
        // waiting.
        if (stop && stop->ready()) return Wait::Stopped;
        if ((event = events.try_recv())) return Wait::Event;
        // Closed is checked only after try_recv finds nothing, so events queued before the close
        // are still delivered.
        if (events.closed()) return Wait::Ended;
        // A wake-up loops back to check the stop and the queue again. The caller's fixed deadline
        // means repeated wake-ups never extend the wait.
        const auto woke = stop ? wait_any(clock, {&events, stop}, deadline)
                               : wait_any(clock, {&events}, deadline);
        if (!woke) return Wait::Ended;
    }
}

}  // namespace

std::string realtime_url(std::string_view api_host) {
    return "wss://" + std::string(api_host) + "/v1/realtime?model=" + std::string(REALTIME_MODEL);
}

std::string client_secret_protocol(std::string_view marker, std::string_view secret) {
    return std::string(marker) + std::string(secret);
}

std::expected<RealtimeSession, VoiceError> open_realtime_session(AppState& state,
                                                                 std::string_view instructions,
                                                                 Waitable* stop) {
    // Checked on both sides of fetch_client_secret, which may take a while, so a stop during the
    // fetch still prevents opening the socket.
    const auto stopped = [&] {
        if (!stop || !stop->ready()) return false;
        debug_log("realtime: stopped before the socket was opened");
        return true;
    };
    if (stopped()) return std::unexpected(VoiceError::Unreachable);
    auto secret = fetch_client_secret(state);
    // The fetch's own error, such as SignedOut, is passed on unchanged.
    if (!secret) return std::unexpected(secret.error());
    if (stopped()) return std::unexpected(VoiceError::Unreachable);

    const Endpoints& endpoints = state.endpoints;
    auto socket = state.bridges->open_socket(
        bridge::BridgeKind::Xai, realtime_url(endpoints.voice_api_host),
        {client_secret_protocol(endpoints.client_secret_marker, *secret)});
    if (!socket) {
        debug_log("realtime: the bridge page is not ready");
        return std::unexpected(VoiceError::Unreachable);
    }

    // The service speaks first once the session exists; the open alone proves nothing.
    const TimePoint deadline = state.clock.now() + FIRST_MESSAGE_WAIT;
    for (;;) {
        std::optional<SocketEvent> event;
        const Wait got = next_event(*socket, state.clock, stop, deadline, event);
        // The socket closes with its handle.
        if (got == Wait::Stopped) {
            debug_log("realtime: stopped while opening");
            return std::unexpected(VoiceError::Unreachable);
        }
        // A close or timeout before any message means the session never came up; returning drops
        // the socket.
        if (got == Wait::Ended || event->type == SocketEvent::Type::Close) {
            debug_log("realtime: no first message");
            return std::unexpected(VoiceError::Unreachable);
        }
        // Only a text message counts as the first message. Other event types just loop again.
        if (event->type == SocketEvent::Type::Msg) break;
    }

    // The configuration is sent only after the service has spoken first.
    socket->send_text(session_update_frame(instructions));
    RealtimeSession session;
    session.socket = std::move(socket);
    session.clock = &state.clock;
    session.stop = stop;
    // Taken after the first message, so the session's age counts from the moment it was usable.
    session.opened_at = state.clock.now();
    session.tools_on = true;
    return session;
}

std::expected<std::string, VoiceError> exchange_message(RealtimeSession& session,
                                                        std::string_view text,
                                                        const ProgressSink& progress) {
    // A closed session, or one never filled in by open_realtime_session, fails without sending
    // anything.
    if (!session.socket || session.clock == nullptr)
        return std::unexpected(VoiceError::Unreachable);
    if (session.stop && session.stop->ready()) {
        debug_log("realtime: stopped before the message was sent");
        close_realtime_session(session);
        return std::unexpected(VoiceError::Unreachable);
    }
    bridge::BridgeSocket& socket = *session.socket;
    // The user item goes first, then response.create asks the model to answer it.
    socket.send_text(user_message_frame(text));
    socket.send_text(RESPONSE_CREATE_FRAME);
    // Fixed once after the send: messages that keep arriving do not extend the 90 s.
    const TimePoint deadline = session.clock->now() + RESPONSE_DEADLINE;

    // A fresh machine per message starts from the session's tools_on, so the tool fallback happens
    // at most once per session.
    ResponseMachine machine(session.tools_on);
    for (;;) {
        std::optional<SocketEvent> event;
        const Wait got = next_event(socket, *session.clock, session.stop, deadline, event);
        if (got == Wait::Stopped) {
            debug_log("realtime: stopped during a response");
            close_realtime_session(session);
            return std::unexpected(VoiceError::Unreachable);
        }
        if (got == Wait::Ended || event->type == SocketEvent::Type::Close) {
            debug_log(got == Wait::Event ? "realtime: socket closed during a response"
                                         : "realtime: no complete response");
            close_realtime_session(session);
            return std::unexpected(VoiceError::Unreachable);
        }
        if (event->type != SocketEvent::Type::Msg) continue;

        ResponseStep step = machine.on_message(event->text);
        // Copied back so later exchanges on this session skip the tool once the fallback has been
        // used.
        session.tools_on = machine.tools_on();
        // Frames go out before the finished check, so the function-call acknowledgement returned
        // with response.done is still sent.
        for (const auto& frame : step.frames) socket.send_text(frame);
        if (step.progress && progress) progress(*step.progress);
        if (!step.finished) continue;
        // A finished response without text closes the socket. A successful answer leaves it open
        // for reuse.
        if (!step.answer) {
            debug_log("realtime: no usable answer");
            close_realtime_session(session);
            return std::unexpected(VoiceError::NoAnswer);
        }
        // The socket stays open here, so session_reusable can allow further messages.
        return std::move(*step.answer);
    }
}

void close_realtime_session(RealtimeSession& session) {
    session.socket.reset();
}

// Opened at t, the session is reusable at t + 200 s but not at t + 201 s.
bool session_reusable(const RealtimeSession& session, TimePoint now) {
    return session.socket.has_value() && now - session.opened_at <= MAX_SESSION_AGE;
}

}  // namespace kivo::grok
