// The start-up sign-in job: the optional session import, then a check of both services at once,
// the "state" event, and the settings window unless both services are signed in.
#pragma once

#include "core/app_state.hpp"

namespace kivo {

// Runs once, on the runtime, right after start-up.
void start_up_sign_in(AppState& state);

}  // namespace kivo
