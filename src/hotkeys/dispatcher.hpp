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

// One action, as the dispatcher handles it.
void dispatch_action(AppState& state, Action action);

// Adds 1 to stop_gen and wakes every job watching it.
void bump_stop_gen(AppState& state);

// The job starters: each runs the job from state.jobs as a task of its own on the runtime and
// returns at once. A job the program has no body for is skipped (with a debug line).
TaskHandle start_dictation_job(AppState& state, Receiver<TalkCommand> commands);
TaskHandle start_translate_job(AppState& state);
TaskHandle start_read_aloud_job(AppState& state);

}  // namespace kivo
