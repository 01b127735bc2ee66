/*
 * Decodes the session import JSON text into ImportedCookie values and supplies the checks used
 * when storing them. decode_import parses the whole text and then runs decode_cookie on each array
 * element, and the first bad element refuses the entire file. cookie_hosts, is_service_domain,
 * is_challenge_cookie and stored_expiry are separate helpers over the decoded fields and keep no
 * state.
 */
#include "app/import_file.hpp"

#include <cctype>
#include <nlohmann/json.hpp>

namespace kivo {

namespace {

using json = nlohmann::json;

// Both bounds are seconds since 1970 and are inclusive in stored_expiry.
constexpr std::int64_t EARLIEST_EXPIRY = -377'705'116'800;  // year -9999
constexpr std::int64_t LATEST_EXPIRY = 253'402'300'799;     // end of year 9999

std::expected<ImportedCookie, std::string> decode_cookie(const json& j,
                                                         std::string_view readable_cookie) {
    if (!j.is_object()) return std::unexpected(std::string("a cookie is not an object"));
    ImportedCookie c;
    // A missing member succeeds only when not required and leaves out at its default (path stays
    // "/"); a present member that is not a string fails.
    auto text = [&](const char* name, std::string& out, bool required) -> bool {
        auto it = j.find(name);
        if (it == j.end()) return !required;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // A missing flag keeps whatever out already holds, so the defaults set before the call
    // survive.
    auto flag = [&](const char* name, bool& out) -> bool {
        auto it = j.find(name);
        if (it == j.end()) return true;
        if (!it->is_boolean()) return false;
        out = it->get<bool>();
        return true;
    };
    if (!text("name", c.name, true)) return std::unexpected(std::string("a cookie has no name"));
    // Set before flag reads http_only, so an explicit http_only in the file still overrides this
    // name-based default.
    c.http_only = c.name != readable_cookie;
    if (!text("value", c.value, true) || !text("domain", c.domain, true) ||
        !text("path", c.path, false) || !flag("http_only", c.http_only) ||
        !flag("secure", c.secure))
        return std::unexpected(std::string("a cookie member is missing or of the wrong type"));
    // Host names are the same in any case; the known hosts are in lower case.
    for (char& ch : c.domain) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Unsigned values above INT64_MAX and any float, even 2.0 or 1.5, reach the error branch;
    // negative integers are kept.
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

}  // namespace

std::expected<std::vector<ImportedCookie>, std::string> decode_import(
    std::string_view text, std::string_view readable_cookie) {
    // Parses without exceptions: a syntax error yields a discarded value instead of throwing.
    auto j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::unexpected(std::string("not JSON"));
    if (!j.is_array()) return std::unexpected(std::string("not an array"));
    std::vector<ImportedCookie> cookies;
    cookies.reserve(j.size());
    for (const auto& item : j) {
        auto c = decode_cookie(item, readable_cookie);
        if (!c) return std::unexpected(c.error());
        cookies.push_back(std::move(*c));
    }
    return cookies;
}

// Example: ".example.com" with known {"a.example.com", "other.org"} gives {"example.com",
// "a.example.com"}; the match includes the dot, so "badexample.com" is not taken.
std::vector<std::string> cookie_hosts(const std::string& domain,
                                      const std::vector<std::string>& known) {
    if (!domain.starts_with('.')) return {domain};
    std::string base = domain.substr(1);
    std::vector<std::string> hosts = {base};
    for (const auto& host : known)
        if (host.ends_with(domain)) hosts.push_back(host);
    return hosts;
}

bool is_service_domain(std::string_view domain, const std::vector<std::string>& known,
                       std::string_view base_domain) {
    // Only one dot is removed, so "." becomes empty and is refused.
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (domain.empty()) return false;
    if (domain == base_domain) return true;
    for (const auto& host : known)
        if (domain == host) return true;
    return false;
}

bool is_challenge_cookie(std::string_view name) {
    return name == "cf_clearance" || name.starts_with("__cf");
}

std::optional<std::int64_t> stored_expiry(std::optional<std::int64_t> expires) {
    // Out-of-range expiries, such as LATEST_EXPIRY + 1, become a session cookie instead of an
    // error.
    if (expires && *expires >= EARLIEST_EXPIRY && *expires <= LATEST_EXPIRY) return expires;
    return std::nullopt;
}

}  // namespace kivo
