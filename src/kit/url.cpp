// Taking addresses apart: their origin, and what the log may show of them.
#include "kit/url.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

namespace kivo {
namespace {

// The three views follow one another in the same address, so scheme, authority and rest joined
// give it back whole.
struct Parts {
    std::string_view scheme;     // up to and with "://"
    std::string_view authority;  // up to the first "/", "?" or "#"
    std::string_view rest;       // from there on
};

// Nothing for an address without "://".
std::optional<Parts> split_address(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    const auto start = scheme_end + 3;
    // With none of "/?#" after the authority, find_first_of gives npos; the minimum clamps it to
    // the size, so `rest` is empty.
    const auto end = std::min(url.find_first_of("/?#", start), url.size());
    return Parts{url.substr(0, start), url.substr(start, end - start), url.substr(end)};
}

}  // namespace

std::string url_origin(std::string_view url) {
    auto parts = split_address(url);
    if (!parts || parts->scheme.size() == 3 || parts->authority.empty() ||
        parts->authority.find('@') != std::string_view::npos)
        return {};
    std::string origin(parts->scheme);
    origin.append(parts->authority);
    std::transform(origin.begin(), origin.end(), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

std::string url_host(std::string_view url) {
    auto parts = split_address(url);
    if (!parts || parts->scheme.size() == 3) return {};
    std::string_view authority = parts->authority;
    // Unlike url_origin, user information is cut off, up to the last '@', rather than refused.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string host(authority);
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

std::string address_for_log(std::string_view url) {
    // Query and fragment are cut before splitting, so `rest` holds the path alone; with neither,
    // substr keeps the whole address.
    url = url.substr(0, url.find_first_of("?#"));
    auto parts = split_address(url);
    if (!parts) return std::string(url);
    const auto at = parts->authority.rfind('@');
    std::string out(parts->scheme);
    out += at == std::string_view::npos ? parts->authority : parts->authority.substr(at + 1);
    out += parts->rest;
    return out;
}

}  // namespace kivo
