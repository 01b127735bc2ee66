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
    std::string domain;  // with or without a leading dot; in lower case
    std::string path = "/";
    std::optional<std::int64_t> expires;  // seconds since 1970 UTC; nothing: a session cookie
    // Missing from the file: hidden from page scripts and sent over HTTPS only, as the services
    // set their sign-in cookies (see decode_import).
    bool http_only = true;
    bool secure = true;

    bool operator==(const ImportedCookie&) const = default;
};

// An array of cookie objects; `name`, `value` and `domain` are required text, `path` text,
// `expires` a whole number or null, `http_only` and `secure` booleans; other members are ignored.
// Anything else is an error (the whole file is refused). A missing `http_only` or `secure` is
// true, so that a file that leaves them out never makes a session cookie readable by page
// scripts; the one exception is `readable_cookie`, which the program itself reads from page
// script and which therefore defaults to readable.
std::expected<std::vector<ImportedCookie>, std::string> decode_import(
    std::string_view text, std::string_view readable_cookie);

// The hosts a cookie is stored for. A domain with a leading dot widens to the domain without it,
// then every known host under it in the known-host order; any other domain is its only host.
std::vector<std::string> cookie_hosts(const std::string& domain,
                                      const std::vector<std::string>& known_hosts);

// Whether a cookie's domain (with or without a leading dot, in lower case as decode_import gives
// it) is one of the services':
// one of their hosts, or `base_domain`, the domain the voice service's hosts share.
bool is_service_domain(std::string_view domain, const std::vector<std::string>& known_hosts,
                       std::string_view base_domain);

// Whether a cookie name is one a browser challenge sets for its own browser (never imported).
bool is_challenge_cookie(std::string_view name);

// The expiry stored for `expires`: kept within the years -9999 to 9999, else a session cookie.
std::optional<std::int64_t> stored_expiry(std::optional<std::int64_t> expires);

}  // namespace kivo
