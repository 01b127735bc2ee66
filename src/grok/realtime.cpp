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

// Waits for the next event before the deadline: nothing at the deadline or when the queue ended.
std::optional<SocketEvent> next_event(bridge::BridgeSocket& socket, TimePoint deadline) {
    std::optional<SocketEvent> event;
    if (socket.recv_until(deadline, event) != RecvStatus::Value) return std::nullopt;
    return event;
}

}  // namespace

std::string realtime_url(std::string_view api_host) {
    return "wss://" + std::string(api_host) + "/v1/realtime?model=" + std::string(REALTIME_MODEL);
}

std::string client_secret_protocol(std::string_view marker, std::string_view secret) {
    return std::string(marker) + std::string(secret);
}

std::expected<RealtimeSession, VoiceError> open_realtime_session(AppState& state,
                                                                 std::string_view instructions) {
    auto secret = fetch_client_secret(state);
    if (!secret) return std::unexpected(secret.error());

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
        auto event = next_event(*socket, deadline);
        if (!event || event->type == SocketEvent::Type::Close) {
            debug_log("realtime: no first message");
            return std::unexpected(VoiceError::Unreachable);  // the socket closes with its handle
        }
        if (event->type == SocketEvent::Type::Msg) break;
    }

    socket->send_text(session_update_frame(instructions));
    RealtimeSession session;
    session.socket = std::move(socket);
    session.clock = &state.clock;
    session.opened_at = state.clock.now();
    session.tools_on = true;
    return session;
}

std::expected<std::string, VoiceError> exchange_message(RealtimeSession& session,
                                                        std::string_view text,
                                                        const ProgressSink& progress) {
    if (!session.socket || session.clock == nullptr)
        return std::unexpected(VoiceError::Unreachable);
    bridge::BridgeSocket& socket = *session.socket;
    socket.send_text(user_message_frame(text));
    socket.send_text(RESPONSE_CREATE_FRAME);
    const TimePoint deadline = session.clock->now() + RESPONSE_DEADLINE;

    ResponseMachine machine(session.tools_on);
    for (;;) {
        auto event = next_event(socket, deadline);
        if (!event || event->type == SocketEvent::Type::Close) {
            debug_log(event ? "realtime: socket closed during a response"
                            : "realtime: no complete response");
            close_realtime_session(session);
            return std::unexpected(VoiceError::Unreachable);
        }
        if (event->type != SocketEvent::Type::Msg) continue;

        ResponseStep step = machine.on_message(event->text);
        session.tools_on = machine.tools_on();
        for (const auto& frame : step.frames) socket.send_text(frame);
        if (step.progress && progress) progress(*step.progress);
        if (!step.finished) continue;
        if (!step.answer) {
            debug_log("realtime: no usable answer");
            close_realtime_session(session);
            return std::unexpected(VoiceError::NoAnswer);
        }
        return std::move(*step.answer);
    }
}

void close_realtime_session(RealtimeSession& session) {
    session.socket.reset();
}

bool session_reusable(const RealtimeSession& session, TimePoint now) {
    return session.socket.has_value() && now - session.opened_at <= MAX_SESSION_AGE;
}

}  // namespace kivo::grok
