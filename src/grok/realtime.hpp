// The realtime session: a conversation with the voice service's realtime model over a web socket
// that the hidden bridge page opens for us. Opens and configures the session, sends one message at
// a time and follows the response to its final text, reporting partial text as it streams.
// What the messages say is the caller's business.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/bridges.hpp"
#include "grok/tokens.hpp"
#include "kit/clock.hpp"

namespace kivo {
class AppState;
}

namespace kivo::grok {

inline constexpr Duration FIRST_MESSAGE_WAIT = std::chrono::seconds(10);
inline constexpr Duration RESPONSE_DEADLINE = std::chrono::seconds(90);
// A session is used for further messages while it is at most this old.
inline constexpr Duration MAX_SESSION_AGE = std::chrono::seconds(200);

struct RealtimeSession {
    std::optional<bridge::BridgeSocket> socket;  // nothing once closed
    Clock* clock = nullptr;
    // The owner's stop signal (may be null): once it is ready, nobody wants the answer.
    Waitable* stop = nullptr;
    TimePoint opened_at{};
    // The session still offers the tool; cleared once by the tool fallback.
    bool tools_on = true;
};

// "wss://" + the API host + "/v1/realtime?model=" + the realtime model.
std::string realtime_url(std::string_view api_host);
// The one sub-protocol of the socket: the service's marker followed by the client secret.
std::string client_secret_protocol(std::string_view marker, std::string_view secret);

// Receives the partial text of the response in progress whenever it changes.
using ProgressSink = std::function<void(const std::string& partial)>;

// Gets a client secret, opens the socket, waits (10 s) for the service's first message and sends
// the session configuration with these instructions. `stop` (kept by the session; it must outlive
// it) ends the work the moment it is ready: a session stopped while opening is closed at once and
// fails with Unreachable, like one stopped during a response. The owner drops that failure.
std::expected<RealtimeSession, VoiceError> open_realtime_session(AppState& state,
                                                                 std::string_view instructions,
                                                                 Waitable* stop = nullptr);

// Sends one user message and follows the response until "response.done" (at most 90 s from the
// send, whatever happens meanwhile), or until the session's stop signal: the service would
// otherwise go on answering for nobody. The answer is trimmed of white space. Any failure or stop
// closes the socket: the session cannot be used again.
std::expected<std::string, VoiceError> exchange_message(RealtimeSession& session,
                                                        std::string_view text,
                                                        const ProgressSink& progress);

// Closes the socket (nothing is sent first). Closing a closed session does nothing.
void close_realtime_session(RealtimeSession& session);

// True while the session is open and at most MAX_SESSION_AGE old (exactly 200 s still counts).
bool session_reusable(const RealtimeSession& session, TimePoint now);

}  // namespace kivo::grok
