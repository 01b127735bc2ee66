#include "app/job_wiring.hpp"

#include "core/app_state.hpp"
#include "insertion/text_io.hpp"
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
}

}  // namespace kivo
