#include "app/sign_in.hpp"

#include "bridge/bridges.hpp"
#include "dictation/account_check.hpp"
#include "grok/tokens.hpp"
#include "kit/sync.hpp"

namespace kivo {

std::optional<SignInWindow> sign_in_window(const Endpoints& endpoints, std::string_view service) {
    if (service == "claude")
        return SignInWindow{SignInService::Speech, "login-claude",
                            endpoints.speech_origin + "/login", "Đăng nhập Claude"};
    if (service == "grok")
        return SignInWindow{SignInService::Voice, "login-grok", endpoints.voice_sign_in_url(),
                            "Đăng nhập Grok (" + endpoints.voice_domain + ")"};
    return std::nullopt;
}

SignInStatus check_service(AppState& state, SignInService service) {
    return service == SignInService::Speech ? check_speech_account(state)
                                            : grok::check_voice_sign_in(state);
}

std::expected<void, std::string> open_sign_in(AppState& state, std::string_view service,
                                              TaskHandle* watcher) {
    auto row = sign_in_window(state.endpoints, service);
    if (!row) return std::unexpected(std::string("unknown service"));
    if (!state.shell) return std::unexpected(std::string("no desktop shell"));
    if (state.shell->has_window(row->label)) {
        // Already open (watched or not): bring it to the front, start nothing.
        state.shell->focus(row->label);
        return {};
    }
    WindowOptions options;
    options.label = row->label;
    options.url = row->url;
    options.title = row->title;
    options.width = row->width;
    options.height = row->height;
    options.kind = WindowOptions::Kind::SignIn;
    options.extra_origins = state.endpoints.sign_in_extra_origins;
    if (auto created = state.shell->create_window(options); !created)
        return std::unexpected(created.error());
    TaskHandle task = state.runtime.spawn(
        [&state, label = row->label, kind = row->service] { watch_sign_in(state, label, kind); });
    if (watcher) *watcher = task;
    return {};
}

void watch_sign_in(AppState& state, const std::string& label, SignInService service) {
    Clock& clock = state.clock;
    const TimePoint start = clock.now();
    for (;;) {
        if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) >
            WATCH_LAST_CHECK)
            break;
        clock.sleep_for(WATCH_PERIOD);
        if (!state.shell->has_window(label)) break;  // the user closed it
        if (check_service(state, service) == SignInStatus::In) {
            state.shell->close(label);
            state.bridges->reload_page(service == SignInService::Speech ? bridge::BridgeKind::Claude
                                                                        : bridge::BridgeKind::Xai);
            break;
        }
    }
    push_state(state);
}

std::expected<void, std::string> sign_out(AppState& state) {
    // What was said and translated goes with the accounts, whatever happens to the profile; the
    // page learns of it with the state pushed at the end, or at once when the profile stays.
    state.recent.clear();
    refresh_tray(state);
    const auto failed = [&state](std::string why) -> std::expected<void, std::string> {
        push_state(state);
        return std::unexpected(std::move(why));
    };
    if (!state.shell) return std::unexpected(std::string("no desktop shell"));
    // The profile is shared by every window: clearing it signs out of both services everywhere.
    // It is cleared whether or not a bridge page exists, so "signed out" is never shown while
    // the cookies are still there.
    auto [tx, rx] = make_oneshot<std::expected<void, std::string>>();
    auto sender = std::make_shared<OneShotSender<std::expected<void, std::string>>>(std::move(tx));
    state.shell->clear_browsing_data(
        [sender](std::expected<void, std::string> r) { sender->send(std::move(r)); });
    sender.reset();
    auto cleared = rx.recv();
    if (!cleared) return failed("the browsing data was not cleared");
    if (!*cleared) return failed(cleared->error());

    // The voice service's token belongs to the account that just left: no job may use it.
    state.token_cache.clear();
    state.set_claude_status(SignInStatus::Out);
    state.set_grok_status(SignInStatus::Out);
    state.bridges->reload_page(bridge::BridgeKind::Claude);
    state.bridges->reload_page(bridge::BridgeKind::Xai);
    push_state(state);
    return {};
}

}  // namespace kivo
