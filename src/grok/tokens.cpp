#include "grok/tokens.hpp"

#include <array>
#include <string>

#include "bridge/bridges.hpp"
#include "kit/base64.hpp"
#include "platform/crypto.hpp"
#include "kit/debug_log.hpp"

namespace kivo::grok {

namespace {

using json = nlohmann::json;
using bridge::BridgeKind;
using bridge::BridgeResponse;

std::string console_url(const AppState& state, std::string_view path) {
    std::string url = state.endpoints.voice_console_origin;
    url += path;
    return url;
}

// A new random identifier for one proof: 16 bytes, 22 base64url characters.
std::string new_jti() {
    std::array<std::uint8_t, 16> bytes{};
    if (!random_bytes(bytes)) {
        // Without randomness there is no fresh identifier; the service refuses the proof.
        debug_log("grok proof: the random generator failed");
        return {};
    }
    return bridge::base64url_encode(bytes);
}

// The wall clock in whole seconds since 1970, 0 before it.
std::int64_t unix_seconds(const Clock& clock) {
    std::int64_t ms = clock.wall_ms();
    return ms < 0 ? 0 : ms / 1000;
}

// The header and claims are written out directly, compact and with members in ascending order
// (the text compact_json gives for the same objects): a proof then costs little more than its
// signature.
std::string proof_jwt(const AppState& state, std::string_view htu, std::string_view token) {
    const ProofKey& key = state.proof_key;
    std::string header = R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":")";
    header += bridge::base64url_encode(key.x());
    header += R"(","y":")";
    header += bridge::base64url_encode(key.y());
    header += R"("},"typ":"dpop+jwt"})";
    std::string claims = R"({"ath":")";
    claims += bridge::base64url_encode(sha256(token));
    claims += R"(","htm":"POST","htu":)";
    claims += compact_json(json(htu));
    claims += R"(,"iat":)";
    claims += std::to_string(unix_seconds(state.clock));
    claims += R"(,"jti":")";
    claims += new_jti();
    claims += R"("})";

    std::string input = bridge::base64url_encode(header);
    input += '.';
    input += bridge::base64url_encode(claims);
    auto signature = key.sign_es256(input);
    input += '.';
    if (signature)
        input += bridge::base64url_encode(*signature);
    else
        debug_log("grok proof: cannot sign: " + signature.error());  // refused by the service
    return input;
}

}  // namespace

std::string compact_json(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json public_jwk(const ProofKey& key) {
    // nlohmann::json keeps members sorted, which is also the order the JWK is written in.
    return json{{"crv", "P-256"},
                {"kty", "EC"},
                {"x", bridge::base64url_encode(key.x())},
                {"y", bridge::base64url_encode(key.y())}};
}

json token_request_options(const ProofKey& key) {
    return json{{"body", compact_json(json{{"jwk", public_jwk(key)}})},
                {"headers", {{"content-type", "application/json"}}},
                {"method", "POST"}};
}

std::expected<std::string, TokenError> fetch_access_token(AppState& state, bool force) {
    if (!force)
        if (auto cached = state.token_cache.fresh(state.clock.now())) return *cached;

    const std::uint64_t generation = state.token_cache.generation();
    BridgeResponse answer = state.bridges->fetch(BridgeKind::Xai, console_url(state, TOKEN_PATH),
                                                 token_request_options(state.proof_key));
    debug_log(state.endpoints.voice_domain + " token: " + std::to_string(answer.status) +
              " challenged=" + (answer.cf_mitigated ? "true" : "false"));

    auto token = read_token_answer(answer);
    if (token)
        state.token_cache.store(*token, state.clock.now(), generation);
    else if (token.error() == TokenError::SignedOut)
        state.token_cache.clear();
    return token;
}

json authorized_init(const AppState& state, std::string_view path, std::string_view token,
                     const std::optional<json>& body) {
    std::string htu = console_url(state, path);
    std::string authorization = "DPoP ";
    authorization += token;
    json headers = {{"authorization", std::move(authorization)},
                    {"dpop", proof_jwt(state, htu, token)}};
    json options = {{"method", "POST"}};
    if (body) {
        headers["content-type"] = "application/json";
        options["body"] = compact_json(*body);
    }
    options["headers"] = std::move(headers);
    return options;
}

std::expected<std::string, VoiceError> fetch_client_secret(AppState& state) {
    const json body = {{"session", {{"model", REALTIME_MODEL}}}};
    for (bool force : {false, true}) {
        auto token = fetch_access_token(state, force);
        if (!token)
            return std::unexpected(token.error() == TokenError::SignedOut
                                       ? VoiceError::SignedOut
                                       : VoiceError::Unreachable);
        BridgeResponse answer =
            state.bridges->fetch(BridgeKind::Xai, console_url(state, CLIENT_SECRETS_PATH),
                                 authorized_init(state, CLIENT_SECRETS_PATH, *token, body));
        switch (answer.status) {
            case 401:
                // The cached token may have been refused: one more try with a new one.
                if (!force) continue;
                // A new token refused too: the account is gone, and so is what it left here.
                state.token_cache.clear();
                return std::unexpected(VoiceError::SignedOut);
            case 429:
                return std::unexpected(VoiceError::RateLimited);
            case 200:
                if (auto secret = read_client_secret(answer.body)) return *secret;
                return std::unexpected(VoiceError::NoAnswer);
            default:
                return std::unexpected(VoiceError::Unreachable);
        }
    }
    return std::unexpected(VoiceError::SignedOut);  // not reached: the forced attempt returns
}

SignInStatus check_voice_sign_in(AppState& state) {
    auto token = fetch_access_token(state, true);
    SignInStatus status = token                                    ? SignInStatus::In
                          : token.error() == TokenError::SignedOut ? SignInStatus::Out
                                                                   : SignInStatus::Unknown;
    const char* name = status == SignInStatus::In    ? "In"
                       : status == SignInStatus::Out ? "Out"
                                                     : "Unknown";
    debug_log(std::string("grok sign-in: ") + name);
    state.set_grok_status(status);
    return status;
}

}  // namespace kivo::grok
