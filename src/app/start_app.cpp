#include "app/start_app.hpp"

#include <utility>

#include "app/job_wiring.hpp"
#include "app/start_up_sign_in.hpp"
#include "core/endpoints.hpp"
#include "core/prefs.hpp"
#include "hotkeys/dispatcher.hpp"
#include "kit/debug_log.hpp"
#include "kit/sync.hpp"

namespace kivo {

std::expected<void, std::string> set_up_app(App& app) {
    auto endpoints = load_endpoints();
    if (!endpoints) return std::unexpected(endpoints.error());
    auto proof_key = ProofKey::generate();
    if (!proof_key) return std::unexpected("cannot make the proof key: " + proof_key.error());
    return app.set_up(std::move(*proof_key), std::move(*endpoints), load_prefs(),
                      debug_main_scripts(), debug_hud_scripts());
}

RunningApp::RunningApp(std::shared_ptr<AppState> state, Runtime& runtime, Clock& clock,
                       DesktopParts parts)
    : state_(std::move(state)),
      text_io_(clock, runtime, std::move(parts.clipboard), std::move(parts.key_sender)) {
    install_jobs(JobEnv{*state_, text_io_, parts.audio});
    // Gestures become actions on the listener thread; the dispatcher handles them in order.
    auto [actions_tx, actions_rx] = make_channel<Action>();
    listener_ = start_keyboard_listener(std::move(parts.keyboard_hook), std::move(actions_tx));
    auto rx = std::make_shared<Receiver<Action>>(std::move(actions_rx));
    runtime.spawn([rx, state = state_] { run_dispatcher(std::move(*rx), *state); });
    // The optional session import, the first check of both services, the settings window
    // unless both are signed in.
    runtime.spawn([state = state_] { start_up_sign_in(*state); });
    debug_log_step("listener and dispatcher");
}

}  // namespace kivo
