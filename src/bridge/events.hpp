// What the relay reports: the decoded form of one `bridge_event` argument, and the answers and
// events that the bridge client hands to its callers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kivo::bridge {

// The outcome of a buffered fetch, a streamed fetch or a cookie read. Status 0: no answer.
struct BridgeResponse {
    std::uint16_t status = 0;
    std::string content_type;
    bool cf_mitigated = false;
    std::string body;

    bool operator==(const BridgeResponse&) const = default;
};

struct SocketEvent {
    enum class Type { Open, Msg, Close } type;
    std::string text;  // Msg only

    bool operator==(const SocketEvent&) const = default;
};

struct StreamEvent {
    enum class Type { Chunk, Done } type;
    std::vector<std::uint8_t> bytes;  // Chunk only
    BridgeResponse response;          // Done only

    bool operator==(const StreamEvent&) const = default;
};

// One relay event, decoded. Malformed fields take their fallbacks; an unknown or missing `t`
// gives Other, and a chunk whose base64 does not decode gives BadChunk (both are dropped).
struct RelayEvent {
    enum class Type { Ready, WsOpen, WsMsg, WsClose, FetchDone, FetchChunk, BadChunk, Other };
    Type type = Type::Other;
    std::uint64_t id = 0;     // 0 when missing or not a non-negative integer: matches nothing
    std::string text;         // WsMsg
    BridgeResponse response;  // FetchDone
    std::vector<std::uint8_t> bytes;  // FetchChunk
};

RelayEvent decode_event(const nlohmann::json& ev);

}  // namespace kivo::bridge
