#include "app/job_wiring.hpp"

#include "core/app_state.hpp"
#include "dictation/account_check.hpp"
#include "dictation/talk_job.hpp"
#include "insertion/text_io.hpp"
#include "read_aloud/read_aloud_job.hpp"
#include "translate/translate_job.hpp"

namespace kivo {

void install_jobs(const JobEnv& env) {
    AppState& state = env.state;
    TextIo& text = env.text;
    state.jobs.translate = [&text](AppState& s, std::uint64_t generation) {
        translate::run_translate_job(s, text, generation);
    };
    state.hooks.copy_text = [&text](const std::string& value, auto reply) {
        text.copy_text_command(value, std::move(reply));
    };
    state.jobs.dictation = [env](AppState&, Receiver<TalkCommand> commands) {
        run_talk_job(env, std::move(commands), check_speech_account);
    };
    state.jobs.read_aloud = [env](AppState&, std::uint64_t generation) {
        read_aloud::listen(env, generation);
    };
    state.hooks.speak_test = [env] { read_aloud::start_speak_test(env); };
}

}  // namespace kivo
