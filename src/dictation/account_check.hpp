// The speech service's account check: is the user signed in there? Stores and returns the answer.
#pragma once

#include "bridge/events.hpp"
#include "core/app_state.hpp"

namespace kivo {

inline constexpr std::string_view ACCOUNT_PATH = "/api/account";

// What an answer of the account address means: 200 In; 401 or 403 Out unless it is a challenge
// page; anything else (no answer included) Unknown.
SignInStatus account_status(const bridge::BridgeResponse& answer);

// Asks the speech service through its bridge page, logs the answer, stores the status as the
// speech service's sign-in status and returns it. Sends no event.
SignInStatus check_speech_account(AppState& state);

}  // namespace kivo
