#include "app/session_import.hpp"

#include <filesystem>
#include <memory>

#include "bridge/bridges.hpp"
#include "bridge/relay_calls.hpp"
#include "kit/debug_log.hpp"
#include "kit/sync.hpp"
#include "platform/bounded_file.hpp"
#include "platform/data_file.hpp"

namespace kivo {

namespace {

// Stores one cookie for one host and waits for the profile's answer, for a while: a profile that
// never answers must not hold up the checks that follow.
bool store_cookie(AppState& state, const ImportedCookie& c, const std::string& host) {
    auto [tx, rx] = make_oneshot<bool>();
    auto sender = std::make_shared<OneShotSender<bool>>(std::move(tx));
    state.shell->set_cookie(
        c.name, c.value, host, c.path, c.secure, c.http_only, stored_expiry(c.expires),
        [sender](std::expected<void, std::string> r) { sender->send(r.has_value()); });
    sender.reset();
    std::optional<bool> stored;
    rx.recv_until(state.clock, state.clock.now() + COOKIE_STORE_TIMEOUT, stored);
    return stored.value_or(false);
}

}  // namespace

std::vector<std::string> known_hosts(const Endpoints& endpoints) {
    return {bridge::host_name_of(endpoints.speech_origin),
            bridge::host_name_of(endpoints.voice_console_origin),
            bridge::host_name_of(endpoints.voice_accounts_origin),
            bridge::host_name_of("https://" + endpoints.voice_api_host)};
}

std::optional<int> import_session(AppState& state) {
    auto path = data_file(IMPORT_FILE);
    if (!path) return std::nullopt;
    auto text = platform::read_bounded_file(*path, MAX_IMPORT_BYTES);
    if (!text) {
        if (text.error() == platform::BoundedReadError::NotRegular)
            debug_log("session import: not a regular file, left alone");
        if (text.error() != platform::BoundedReadError::TooLarge) return std::nullopt;
    }
    // Consumed whether or not it is valid: a bad file must not be retried at every start. One
    // that cannot be removed is not imported at all: imported again at every start, it would
    // quietly undo every later sign-in and sign-out.
    std::error_code error;
    if (!std::filesystem::remove(*path, error) && error) {
        debug_log("session import: the file cannot be removed (" + error.message() +
                  "), so it is not imported; remove it by hand");
        return std::nullopt;
    }
    if (!text) {
        debug_log("session import: file over 1 MiB, not imported");
        return std::nullopt;
    }

    auto cookies = decode_import(*text, ORGANISATION_COOKIE);
    if (!cookies) {
        debug_log("session import: unreadable file");
        return std::nullopt;
    }
    if (!state.shell ||
        !state.shell->has_window(std::string(window_label(bridge::BridgeKind::Claude))))
        return std::nullopt;

    const auto known = known_hosts(state.endpoints);
    int stored = 0;
    int foreign = 0;
    for (const auto& c : *cookies) {
        // A challenge's clearance belongs to the browser that solved it.
        if (is_challenge_cookie(c.name)) continue;
        // The profile is shared with the sign-in windows: nothing for any other site goes in.
        if (!is_service_domain(c.domain, known, state.endpoints.voice_domain)) {
            ++foreign;
            continue;
        }
        bool any = false;
        for (const auto& host : cookie_hosts(c.domain, known))
            any = store_cookie(state, c, host) || any;
        if (any) ++stored;
    }
    if (foreign > 0)
        debug_log("session import: " + std::to_string(foreign) +
                  " cookies of other sites left out");
    debug_log("session import: " + std::to_string(stored) + " cookies");
    // The cached voice token is the account's that was signed in before.
    state.token_cache.clear();
    state.bridges->reload_page(bridge::BridgeKind::Claude);
    state.bridges->reload_page(bridge::BridgeKind::Xai);
    return stored;
}

}  // namespace kivo
