// The dictation job: from Right Ctrl to text at the cursor. It starts the microphone, opens the
// speech-to-text session through the speech service's bridge page, streams the audio, shows the
// running transcript in the HUD, and after Finish waits briefly for the final transcript and
// inserts it. The decisions are the TalkMachine's; this file only waits and carries them out.
#pragma once

#include <functional>

#include "core/app_state.hpp"
#include "core/jobs.hpp"
#include "kit/sync.hpp"

namespace kivo {

// Asks the speech service whether the user is signed in, and records the answer.
using AccountCheck = std::function<SignInStatus(AppState&)>;

// Runs one dictation to its end on the calling thread. Every resource it took (microphone,
// socket, connection attempt) is released before it returns.
void run_talk_job(const JobEnv& env, Receiver<TalkCommand> commands, AccountCheck check_account);

}  // namespace kivo
