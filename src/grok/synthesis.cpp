// Speech synthesis: one streamed request per chunk, each read to its final answer.
#include "grok/synthesis.hpp"

#include <optional>
#include <utility>

#include "bridge/bridges.hpp"

namespace kivo::grok {
namespace {

using bridge::BridgeKind;
using bridge::StreamEvent;

// How one attempt at a chunk ended, when it did not fail outright.
enum class AttemptEnd {
    Finished,      // 200 with audio: go on with the next chunk
    ListenerGone,  // the sink's receiver is gone: stop quietly
    Refused,       // 401: the token was not accepted
    Broken,        // the stream's queue ended without a final answer
};

std::expected<AttemptEnd, VoiceError> attempt_chunk(AppState& state, const nlohmann::json& body,
                                                    bool force, const Sender<PcmBlock>& sink,
                                                    Waitable* stop) {
    auto token = fetch_access_token(state, force);
    if (!token)
        return std::unexpected(token.error() == TokenError::SignedOut ? VoiceError::SignedOut
                                                                      : VoiceError::Unreachable);

    nlohmann::json init = authorized_init(state, TTS_PATH, *token, body);
    init["headers"]["x-cluster"] = state.endpoints.voice_cluster_base;

    auto stream = state.bridges->fetch_stream(
        BridgeKind::Xai, state.endpoints.voice_console_origin + std::string(TTS_PATH), init);
    if (!stream) return std::unexpected(VoiceError::Unreachable);

    std::size_t received = 0;
    for (;;) {
        const TimePoint stall = state.clock.now() + TTS_STALL_LIMIT;
        std::optional<StreamEvent> event;
        RecvStatus got = RecvStatus::Timeout;
        for (;;) {
            // A stop wins over blocks already queued: nobody plays them.
            if (stop && stop->ready()) {
                state.bridges->abort_stream(*stream);
                return AttemptEnd::ListenerGone;
            }
            if ((event = stream->events.try_recv())) {
                got = RecvStatus::Value;
                break;
            }
            if (stream->events.closed()) {
                got = RecvStatus::Closed;
                break;
            }
            const auto woke = stop ? wait_any(state.clock, {&stream->events, stop}, stall)
                                   : wait_any(state.clock, {&stream->events}, stall);
            if (!woke) break;
        }
        if (got == RecvStatus::Timeout) {
            state.bridges->abort_stream(*stream);
            return std::unexpected(VoiceError::Unreachable);
        }
        if (got == RecvStatus::Closed) return AttemptEnd::Broken;

        if (event->type == StreamEvent::Type::Chunk) {
            received += event->bytes.size();
            if (!sink.send(std::move(event->bytes))) {
                state.bridges->abort_stream(*stream);
                return AttemptEnd::ListenerGone;
            }
            continue;
        }

        switch (event->response.status) {
            case 200:
                if (received == 0) return std::unexpected(VoiceError::NoAnswer);
                return AttemptEnd::Finished;
            case 401:
                return AttemptEnd::Refused;
            case 429:
                return std::unexpected(VoiceError::RateLimited);
            default:
                return std::unexpected(VoiceError::Unreachable);
        }
    }
}

// One chunk: a first attempt with a possibly cached token, a second with a new one if needed.
std::expected<AttemptEnd, VoiceError> synthesize_chunk(AppState& state, const nlohmann::json& body,
                                                       const Sender<PcmBlock>& sink,
                                                       Waitable* stop) {
    auto first = attempt_chunk(state, body, false, sink, stop);
    if (!first || (*first != AttemptEnd::Refused && *first != AttemptEnd::Broken)) return first;
    if (stop && stop->ready()) return AttemptEnd::ListenerGone;
    auto second = attempt_chunk(state, body, true, sink, stop);
    if (!second) return second;
    if (*second == AttemptEnd::Refused) {
        // A new token refused too: the account is gone, and so is what it left here.
        state.token_cache.clear();
        return std::unexpected(VoiceError::SignedOut);
    }
    if (*second == AttemptEnd::Broken) return std::unexpected(VoiceError::Unreachable);
    return second;
}

}  // namespace

nlohmann::json speech_request_body(std::string_view chunk, std::string_view voice, bool first) {
    // nlohmann::json writes members in ascending name order, as the service's proofs expect.
    return {
        {"language", "auto"},
        {"optimize_streaming_latency", first ? 1 : 0},
        {"output_format", {{"codec", "pcm"}, {"sample_rate", 24000}}},
        {"speed", 1},
        {"text", chunk},
        {"text_normalization", true},
        {"voice_id", voice},
    };
}

std::expected<void, VoiceError> synthesize_speech(AppState& state,
                                                  const std::vector<std::string>& chunks,
                                                  const std::string& voice, Sender<PcmBlock> sink,
                                                  Waitable* stop) {
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (i > 0 && (sink.is_closed() || (stop && stop->ready()))) return {};
        auto end =
            synthesize_chunk(state, speech_request_body(chunks[i], voice, i == 0), sink, stop);
        if (!end) return std::unexpected(end.error());
        if (*end == AttemptEnd::ListenerGone) return {};
    }
    return {};
}

}  // namespace kivo::grok
