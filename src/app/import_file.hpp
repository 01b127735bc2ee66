// The session import file: an array of cookies that another tool wrote for the program, and the
// rules for storing them (the hosts a domain cookie widens to, the names never stored, the expiry
// range). Pure: tested and fuzzed alone.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct ImportedCookie {
    std::string name;
    std::string value;
    std::string domain;  // with or without a leading dot
    std::string path = "/";
    std::optional<std::int64_t> expires;  // seconds since 1970 UTC; nothing: a session cookie
    bool http_only = false;
    bool secure = false;

    bool operator==(const ImportedCookie&) const = default;
};

// An array of cookie objects; `name`, `value` and `domain` are required text, `path` text,
// `expires` a whole number or null, `http_only` and `secure` booleans; other members are ignored.
// Anything else is an error (the whole file is refused).
std::expected<std::vector<ImportedCookie>, std::string> decode_import(std::string_view text);

// The hosts a cookie is stored for. A domain with a leading dot widens to the domain without it,
// then every known host under it in the known-host order; any other domain is its only host.
std::vector<std::string> cookie_hosts(const std::string& domain,
                                      const std::vector<std::string>& known_hosts);

// Whether a cookie name is one a browser challenge sets for its own browser (never imported).
bool is_challenge_cookie(std::string_view name);

// The expiry stored for `expires`: kept within the years -9999 to 9999, else a session cookie.
std::optional<std::int64_t> stored_expiry(std::optional<std::int64_t> expires);

}  // namespace kivo
