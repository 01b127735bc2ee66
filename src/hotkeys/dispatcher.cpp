#include "hotkeys/dispatcher.hpp"

#include <string>

#include "hud/hud.hpp"
#include "kit/debug_log.hpp"

namespace kivo {
namespace {

// Takes the current dictation's sender out of talk_control and sends it `command`. The sender is
// dropped right after, so the job also sees its command channel close.
void end_dictation(AppState& state, TalkCommand command) {
    std::optional<Sender<TalkCommand>> sender;
    {
        std::lock_guard lock(state.talk_mutex);
        sender = std::exchange(state.talk_control, std::nullopt);
    }
    // A job that has already ended has dropped its receiver; the send is then lost, as intended.
    if (sender) sender->send(command);
}

void start_dictation(AppState& state) {
    bump_stop_gen(state);
    auto [tx, rx] = make_channel<TalkCommand>();
    std::optional<Sender<TalkCommand>> old;
    {
        std::lock_guard lock(state.talk_mutex);
        old = std::exchange(state.talk_control, std::move(tx));
        // Sent under the lock: no later TalkStart can slip between the swap and the cancel.
        if (old) old->send(TalkCommand::Cancel);
    }
    old.reset();
    start_dictation_job(state, std::move(rx));
}

}  // namespace

void bump_stop_gen(AppState& state) {
    state.stop_gen.modify([](std::uint64_t& v) { ++v; });
}

TaskHandle start_dictation_job(AppState& state, Receiver<TalkCommand> commands) {
    if (!state.jobs.dictation) {
        debug_log("dictation job not available");
        return {};
    }
    return state.runtime.spawn([&state, job = state.jobs.dictation,
                                rx = std::make_shared<Receiver<TalkCommand>>(std::move(
                                    commands))]() mutable { job(state, std::move(*rx)); });
}

TaskHandle start_translate_job(AppState& state) {
    if (!state.jobs.translate) {
        debug_log("translate job not available");
        return {};
    }
    return state.runtime.spawn([&state, job = state.jobs.translate] { job(state); });
}

TaskHandle start_read_aloud_job(AppState& state) {
    if (!state.jobs.read_aloud) {
        debug_log("read-aloud job not available");
        return {};
    }
    return state.runtime.spawn([&state, job = state.jobs.read_aloud] { job(state); });
}

void dispatch_action(AppState& state, Action action) {
    debug_log("key action " + std::string(action_name(action)));
    switch (action) {
        case Action::TalkStart:
            start_dictation(state);
            break;
        case Action::TalkStop:
            end_dictation(state, TalkCommand::Finish);
            break;
        case Action::TalkCancel:
            end_dictation(state, TalkCommand::Cancel);
            break;
        case Action::Translate:
            start_translate_job(state);
            break;
        case Action::Listen:
            start_read_aloud_job(state);
            break;
        case Action::Escape:
            bump_stop_gen(state);
            show_hud(state, "hidden", "", "");
            break;
    }
}

void run_dispatcher(Receiver<Action> actions, AppState& state) {
    while (auto action = actions.recv(state.clock)) dispatch_action(state, *action);
}

}  // namespace kivo
