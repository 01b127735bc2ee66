#include "app/job_wiring.hpp"

#include "core/app_state.hpp"
#include "dictation/account_check.hpp"
#include "dictation/talk_job.hpp"
#include "insertion/text_io.hpp"

namespace kivo {

void install_jobs(const JobEnv& env) {
    AppState& state = env.state;
    TextIo& text = env.text;
    state.hooks.copy_text = [&text](const std::string& value, auto reply) {
        text.copy_text_command(value, std::move(reply));
    };
    state.jobs.dictation = [env](AppState&, Receiver<TalkCommand> commands) {
        run_talk_job(env, std::move(commands), check_speech_account);
    };
}

}  // namespace kivo
