// The action dispatcher: the one consumer of the action channel. It starts, finishes or cancels
// jobs and never waits for one.
#pragma once

#include "core/app_state.hpp"
#include "hotkeys/action.hpp"
#include "kit/runtime.hpp"
#include "kit/sync.hpp"

namespace kivo {

// Handles actions one after another in arrival order until the channel is closed and drained.
void run_dispatcher(Receiver<Action> actions, AppState& state);

// One action, as the dispatcher handles it. Returns the handle of the job it started, if any, so
// that tests can join it.
TaskHandle dispatch_action(AppState& state, Action action);

// Adds 1 to stop_gen, wakes every job watching it and returns the new value.
std::uint64_t bump_stop_gen(AppState& state);

// The job starters: each runs the job from state.jobs as a task of its own on the runtime and
// returns at once. A job the program has no body for is skipped (with a debug line).
TaskHandle start_dictation_job(AppState& state, Receiver<TalkCommand> commands);
// `generation`: stop_gen after the bump made for this job (the dispatcher bumps in action order,
// so an Esc handled right after the gesture always stops the job it follows).
TaskHandle start_translate_job(AppState& state, std::uint64_t generation);
TaskHandle start_read_aloud_job(AppState& state, std::uint64_t generation);

}  // namespace kivo
