// What the voice service's token and client-secret answers mean. Pure: tested and fuzzed alone.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/events.hpp"
#include "grok/errors.hpp"

namespace kivo::grok {

// A 200 answer with a JSON string "access_token" is the token (an empty one too). A 401, or a 403
// with a JSON content type that is not a challenge page, is SignedOut; everything else Failed.
std::expected<std::string, TokenError> read_token_answer(const bridge::BridgeResponse& answer);

// The client secret in a 200 answer's body; nothing when it is not JSON with a non-empty string
// "value".
std::optional<std::string> read_client_secret(std::string_view body);

}  // namespace kivo::grok
