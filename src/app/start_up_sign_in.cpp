#include "app/start_up_sign_in.hpp"

#include "app/app.hpp"
#include "app/session_import.hpp"
#include "app/sign_in.hpp"

namespace kivo {

void start_up_sign_in(AppState& state) {
    import_session(state);

    // Both checks at once: each may wait up to a minute for a page that does not answer.
    SignInStatus speech = SignInStatus::Unknown;
    TaskHandle speech_check =
        state.runtime.spawn([&] { speech = check_service(state, SignInService::Speech); });
    SignInStatus voice = check_service(state, SignInService::Voice);
    speech_check.join();

    push_state(state);
    // A user who still has to sign in sees the settings window at start-up.
    if (state.shell && !(speech == SignInStatus::In && voice == SignInStatus::In))
        show_settings(*state.shell);
}

}  // namespace kivo
