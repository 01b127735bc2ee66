#include "app/session_import.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bridge/bridges.hpp"
#include "bridge/relay_calls.hpp"
#include "kit/debug_log.hpp"
#include "kit/sync.hpp"
#include "platform/data_file.hpp"

namespace kivo {

namespace {

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Stores one cookie for one host and waits for the profile's answer.
bool store_cookie(Shell& shell, const ImportedCookie& c, const std::string& host) {
    auto [tx, rx] = make_oneshot<bool>();
    auto sender = std::make_shared<OneShotSender<bool>>(std::move(tx));
    shell.set_cookie(c.name, c.value, host, c.path, c.secure, c.http_only, stored_expiry(c.expires),
                     [sender](std::expected<void, std::string> r) { sender->send(r.has_value()); });
    sender.reset();
    return rx.recv().value_or(false);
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
    auto text = read_file(*path);
    if (!text) return std::nullopt;
    // Consumed whether or not it is valid: a bad file must not be retried at every start.
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);

    auto cookies = decode_import(*text);
    if (!cookies) {
        debug_log("session import: unreadable file");
        return std::nullopt;
    }
    if (!state.shell ||
        !state.shell->has_window(std::string(window_label(bridge::BridgeKind::Claude))))
        return std::nullopt;

    const auto known = known_hosts(state.endpoints);
    int stored = 0;
    for (const auto& c : *cookies) {
        // A challenge's clearance belongs to the browser that solved it.
        if (is_challenge_cookie(c.name)) continue;
        bool any = false;
        for (const auto& host : cookie_hosts(c.domain, known))
            any = store_cookie(*state.shell, c, host) || any;
        if (any) ++stored;
    }
    debug_log("session import: " + std::to_string(stored) + " cookies");
    state.bridges->reload_page(bridge::BridgeKind::Claude);
    state.bridges->reload_page(bridge::BridgeKind::Xai);
    return stored;
}

}  // namespace kivo
