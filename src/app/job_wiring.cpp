#include "app/job_wiring.hpp"

#include <string>
#include <string_view>

#include "bridge/bridges.hpp"
#include "core/app_state.hpp"
#include "dictation/account_check.hpp"
#include "dictation/talk_job.hpp"
#include "insertion/text_io.hpp"
#include "kit/debug_log.hpp"
#include "read_aloud/read_aloud_job.hpp"
#include "translate/translate_job.hpp"

namespace kivo {
namespace {

// What the bridge's routing tables hold once a job has ended: the job's own requests are over by
// then, so counts that stay above zero while the program is idle are routes that leaked. Only
// counts: the line carries nothing of what was said or sent.
void log_routes_after(AppState& state, std::string_view job) {
    if (!state.bridges) return;
    const auto counts = state.bridges->route_counts();
    std::string line(job);
    line += " ended: routes sockets=" + std::to_string(counts.sockets) +
            " pending=" + std::to_string(counts.pending) +
            " streams=" + std::to_string(counts.streams);
    debug_log(line);
}

}  // namespace

void install_jobs(const JobEnv& env) {
    AppState& state = env.state;
    TextIo& text = env.text;
    state.jobs.translate = [&text](AppState& s, std::uint64_t generation) {
        translate::run_translate_job(s, text, generation);
        log_routes_after(s, "translation");
    };
    state.hooks.copy_text = [&text](const std::string& value, auto reply) {
        text.copy_text_command(value, std::move(reply));
    };
    state.jobs.dictation = [env](AppState& s, Receiver<TalkCommand> commands) {
        run_talk_job(env, std::move(commands), check_speech_account);
        log_routes_after(s, "dictation");
    };
    state.jobs.read_aloud = [env](AppState& s, std::uint64_t generation) {
        read_aloud::listen(env, generation);
        log_routes_after(s, "read-aloud");
    };
    state.hooks.speak_test = [env] { read_aloud::start_speak_test(env); };
}

}  // namespace kivo
