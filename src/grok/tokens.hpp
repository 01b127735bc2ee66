// The voice service's access tokens bound to the program's proof key (DPoP): the token request
// and its cache, the options of an authorised API call with its proof, the realtime client
// secret, and the sign-in check. Every request goes through the voice service's bridge page.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "grok/answers.hpp"
#include "grok/errors.hpp"

namespace kivo::grok {

inline constexpr std::string_view TOKEN_PATH = "/v1/dpop/token";
inline constexpr std::string_view CLIENT_SECRETS_PATH = "/v1/realtime/client_secrets";
inline constexpr std::string_view REALTIME_MODEL = "grok-voice-think-fast-2.0";

// An access token: the cached one while it is at most 239 whole seconds old (unless `force`),
// otherwise a new one from the service, which then replaces the cache.
std::expected<std::string, TokenError> fetch_access_token(AppState& state, bool force);

// Fetch options for a POST to the console origin + path (the proof is built for that URL/token).
nlohmann::json authorized_init(const AppState& state, std::string_view path, std::string_view token,
                               const std::optional<nlohmann::json>& body);

// A realtime client secret; a refused cached token is retried once with a new one.
std::expected<std::string, VoiceError> fetch_client_secret(AppState& state);

// Requests a new token and stores the outcome as the voice service's sign-in status.
SignInStatus check_voice_sign_in(AppState& state);

// --- The pieces above, exposed for tests and fuzzing ---------------------------------------

// The public key as a JWK: exactly "crv", "kty", "x", "y".
nlohmann::json public_jwk(const ProofKey& key);

// The options of the token request: a POST of {"jwk": the public key} and nothing else.
nlohmann::json token_request_options(const ProofKey& key);

// Compact JSON with members in ascending byte order; invalid UTF-8 is replaced, never thrown on.
std::string compact_json(const nlohmann::json& value);

}  // namespace kivo::grok
