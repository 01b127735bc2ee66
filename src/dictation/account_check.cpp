/*
 * Asks the speech service's account address through the Claude bridge, turns the HTTP status into
 * a sign-in status and records it in the application state. A challenge page counts as Unknown, so
 * it never reads as signed out.
 */
#include "dictation/account_check.hpp"

#include <string>

#include "bridge/bridges.hpp"
#include "kit/debug_log.hpp"

namespace kivo {

SignInStatus account_status(const bridge::BridgeResponse& answer) {
    if (answer.status == 200) return SignInStatus::In;
    if (answer.status == 401 || answer.status == 403)
        // A challenge page is not the service's answer about the account.
        return answer.cf_mitigated ? SignInStatus::Unknown : SignInStatus::Out;
    return SignInStatus::Unknown;
}

SignInStatus check_speech_account(AppState& state) {
    auto answer = state.bridges->fetch(bridge::BridgeKind::Claude,
                                       state.endpoints.speech_origin + std::string(ACCOUNT_PATH),
                                       nlohmann::json::object());
    debug_log("claude account check: " + std::to_string(answer.status) +
              " challenged=" + (answer.cf_mitigated ? "true" : "false"));
    SignInStatus status = account_status(answer);
    // Stored before returning, so the state and the caller see the same answer.
    state.set_claude_status(status);
    return status;
}

}  // namespace kivo
