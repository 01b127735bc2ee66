#include "app/session_import.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bridge/relay_calls.hpp"
#include "kit/debug_log.hpp"
#include "kit/sync.hpp"
#include "platform/data_file.hpp"

namespace kivo {

namespace {

using json = nlohmann::json;

constexpr std::int64_t EARLIEST_EXPIRY = -377'705'116'800;  // year -9999
constexpr std::int64_t LATEST_EXPIRY = 253'402'300'799;     // end of year 9999

std::expected<ImportedCookie, std::string> decode_cookie(const json& j) {
    if (!j.is_object()) return std::unexpected(std::string("a cookie is not an object"));
    ImportedCookie c;
    auto text = [&](const char* name, std::string& out, bool required) -> bool {
        auto it = j.find(name);
        if (it == j.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    auto flag = [&](const char* name, bool& out) -> bool {
        auto it = j.find(name);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!text("name", c.name, true) || !text("value", c.value, true) ||
        !text("domain", c.domain, true) || !text("path", c.path, false) ||
        !flag("http_only", c.http_only) || !flag("secure", c.secure))
        return std::unexpected(std::string("a cookie member is missing or of the wrong type"));
    if (auto it = j.find("expires"); it != j.end() && !it->is_null()) {
        // A whole number that fits in 64 signed bits; a fraction is an error.
        if (it->is_number_unsigned() &&
            it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            c.expires = static_cast<std::int64_t>(it->get<std::uint64_t>());
        else if (it->is_number_integer() && !it->is_number_unsigned())
            c.expires = it->get<std::int64_t>();
        else
            return std::unexpected(std::string("a cookie's expires is not a whole number"));
    }
    return c;
}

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

std::expected<std::vector<ImportedCookie>, std::string> decode_import(std::string_view text) {
    auto j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("not JSON"));
    if (!j.is_array()) return std::unexpected(std::string("not an array"));
    std::vector<ImportedCookie> cookies;
    cookies.reserve(j.size());
    for (const auto& item : j) {
        auto c = decode_cookie(item);
        if (!c) return std::unexpected(c.error());
        cookies.push_back(std::move(*c));
    }
    return cookies;
}

std::vector<std::string> known_hosts(const Endpoints& endpoints) {
    return {bridge::host_name_of(endpoints.speech_origin),
            bridge::host_name_of(endpoints.voice_console_origin),
            bridge::host_name_of(endpoints.voice_accounts_origin),
            bridge::host_name_of("https://" + endpoints.voice_api_host)};
}

std::vector<std::string> cookie_hosts(const std::string& domain,
                                      const std::vector<std::string>& known) {
    if (!domain.starts_with('.')) return {domain};
    std::string base = domain.substr(1);
    std::vector<std::string> hosts = {base};
    for (const auto& host : known)
        if (host.ends_with(domain)) hosts.push_back(host);
    return hosts;
}

bool is_challenge_cookie(std::string_view name) {
    return name == "cf_clearance" || name.starts_with("__cf");
}

std::optional<std::int64_t> stored_expiry(std::optional<std::int64_t> expires) {
    if (expires && *expires >= EARLIEST_EXPIRY && *expires <= LATEST_EXPIRY) return expires;
    return std::nullopt;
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
    state.bridges.reload_page(bridge::BridgeKind::Claude);
    state.bridges.reload_page(bridge::BridgeKind::Xai);
    return stored;
}

}  // namespace kivo
