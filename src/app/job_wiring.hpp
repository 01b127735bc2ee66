// Start-up wiring of the jobs and the page commands that do the jobs' kind of work: each part of
// the program that does a job gets its body installed here, with the job environment.
#pragma once

#include "core/jobs.hpp"

namespace kivo {

// Fills state.jobs and the command hooks that use text insertion or the audio device. The
// environment (and everything it refers to) must live as long as the process.
void install_jobs(const JobEnv& env);

}  // namespace kivo
