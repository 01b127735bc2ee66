/*
 * Turns the bridge's answers to the token and client-secret requests into values. A token comes
 * only from a 200 whose body is a JSON object with a string "access_token". Otherwise the status
 * decides between SignedOut and Failed, and cf_mitigated keeps a JSON-typed 403 challenge page at
 * Failed.
 */
#include "grok/answers.hpp"

#include <nlohmann/json.hpp>

namespace kivo::grok {

using json = nlohmann::json;

std::expected<std::string, TokenError> read_token_answer(const bridge::BridgeResponse& answer) {
    if (answer.status == 200) {
        auto body = json::parse(answer.body, nullptr, false);
        // A 200 without a usable token falls through to the status checks and ends as Failed.
        if (body.is_object())
            if (auto it = body.find("access_token"); it != body.end() && it->is_string())
                return it->get<std::string>();
    }
    // Only the service's own word signs the user out: a challenge page says nothing about it.
    if (answer.status == 401 ||
        (answer.status == 403 && answer.content_type.find("json") != std::string::npos &&
         !answer.cf_mitigated))
        return std::unexpected(TokenError::SignedOut);
    return std::unexpected(TokenError::Failed);
}

std::optional<std::string> read_client_secret(std::string_view body) {
    auto value = json::parse(body, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto it = value.find("value");
    // An empty secret counts as missing, unlike an empty access token.
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace kivo::grok
