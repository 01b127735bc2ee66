/*
 * Turns actions into job control without waiting on any job. Starting a job bumps stop_gen, so
 * earlier jobs watching it stop, and the translate and read-aloud jobs receive the new value. The
 * running dictation is reached only through its command sender in talk_control, guarded by
 * talk_mutex and swapped out when a dictation starts or ends.
 */
#include "hotkeys/dispatcher.hpp"

#include <string>

#include "kit/debug_log.hpp"

namespace kivo {
namespace {

// Takes the current dictation's sender out of talk_control and sends it `command`. The sender is
// dropped right after, so the job also sees its command channel close.
void end_dictation(AppState& state, TalkCommand command) {
    std::optional<Sender<TalkCommand>> sender;
    {
        std::lock_guard lock(state.talk_mutex);
        // Only one caller can take the sender under the lock, and the send happens after the lock
        // is released.
        sender = std::exchange(state.talk_control, std::nullopt);
    }
    // A job that has already ended has dropped its receiver; the send is then lost, as intended.
    if (sender) sender->send(command);
}

void bump_talk_stop_gen(AppState& state) {
    state.talk_stop_gen.modify([](std::uint64_t& v) { ++v; });
}

TaskHandle start_dictation(AppState& state) {
    // Both counters move before the new dictation is installed, so jobs watching either one stop.
    bump_stop_gen(state);
    bump_talk_stop_gen(state);
    auto [tx, rx] = make_channel<TalkCommand>();
    std::optional<Sender<TalkCommand>> old;
    {
        std::lock_guard lock(state.talk_mutex);
        old = std::exchange(state.talk_control, std::move(tx));
        // Sent under the lock: no later TalkStart can slip between the swap and the cancel.
        if (old) old->send(TalkCommand::Cancel);
    }
    // Dropping the old sender closes the previous job's command channel after its Cancel.
    old.reset();
    return start_dictation_job(state, std::move(rx));
}

}  // namespace

std::uint64_t bump_stop_gen(AppState& state) {
    std::uint64_t now = 0;
    // The value is read inside modify, so a concurrent bump cannot change what this call returns.
    state.stop_gen.modify([&now](std::uint64_t& v) { now = ++v; });
    return now;
}

TaskHandle start_dictation_job(AppState& state, Receiver<TalkCommand> commands) {
    if (!state.jobs.dictation) {
        debug_log("dictation job not available");
        return {};
    }
    // state is captured by reference and must outlive the task; the receiver is moved out only
    // when the task runs.
    return state.runtime.spawn([&state, job = state.jobs.dictation,
                                rx = std::make_shared<Receiver<TalkCommand>>(std::move(
                                    commands))]() mutable { job(state, std::move(*rx)); });
}

TaskHandle start_translate_job(AppState& state, std::uint64_t generation) {
    if (!state.jobs.translate) {
        debug_log("translate job not available");
        return {};
    }
    return state.runtime.spawn(
        [&state, job = state.jobs.translate, generation] { job(state, generation); });
}

TaskHandle start_read_aloud_job(AppState& state, std::uint64_t generation) {
    if (!state.jobs.read_aloud) {
        debug_log("read-aloud job not available");
        return {};
    }
    return state.runtime.spawn(
        [&state, job = state.jobs.read_aloud, generation] { job(state, generation); });
}

TaskHandle dispatch_action(AppState& state, Action action) {
    debug_log("key action " + std::string(action_name(action)));
    switch (action) {
        case Action::TalkStart:
            return start_dictation(state);
        case Action::TalkStop:
            end_dictation(state, TalkCommand::Finish);
            break;
        case Action::TalkCancel:
            end_dictation(state, TalkCommand::Cancel);
            break;
        case Action::Translate:
            // For example, stop_gen 4 becomes 5: jobs holding 4 see a stop, and this job starts
            // with 5.
            return start_translate_job(state, bump_stop_gen(state));
        case Action::Listen:
            return start_read_aloud_job(state, bump_stop_gen(state));
        case Action::Escape:
            bump_stop_gen(state);
            bump_talk_stop_gen(state);
            if (state.jobs.hide_hud) state.jobs.hide_hud(state);
            break;
    }
    return {};
}

// recv yields empty once the channel is closed and drained; the returned task handles are dropped,
// not joined.
void run_dispatcher(Receiver<Action> actions, AppState& state) {
    while (auto action = actions.recv(state.clock)) dispatch_action(state, *action);
}

}  // namespace kivo
