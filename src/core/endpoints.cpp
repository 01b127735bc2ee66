/*
 * Derives the host forms and the voice sign-in address from the endpoint origins, and loads the
 * endpoint set from a JSON file named by KIVO_ENDPOINTS. Loading starts from the built-in defaults
 * and replaces only the members the file names. A member of the wrong type, or a bad entry in
 * sign_in_extra_origins, fails the whole load instead of being skipped.
 */
#include "core/endpoints.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kivo {

namespace {

std::string host_of_origin(const std::string& origin) {
    auto pos = origin.find("://");
    return pos == std::string::npos ? origin : origin.substr(pos + 3);
}

}  // namespace

std::string Endpoints::speech_host() const {
    return host_of_origin(speech_origin);
}
std::string Endpoints::voice_console_host() const {
    return host_of_origin(voice_console_origin);
}

std::string Endpoints::speech_host_name() const {
    std::string host = speech_host();
    // Examples: "localhost:8443" becomes "localhost", and "[::1]:8443" becomes "[::1]". "[::1]" is
    // kept whole because a ']' follows its last colon, and "host:" is kept because nothing follows
    // the colon.
    const std::size_t colon = host.rfind(':');
    // A port follows the last colon, unless that colon is inside an IPv6 literal "[...]".
    if (colon != std::string::npos && host.find(']', colon) == std::string::npos &&
        colon + 1 < host.size() &&
        std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; }))
        host.erase(colon);
    return host;
}

std::string Endpoints::voice_sign_in_url() const {
    // The value goes into a query: escape everything but the unreserved characters.
    static constexpr char HEX[] = "0123456789ABCDEF";
    // Works byte by byte, so a multi-byte UTF-8 character is escaped one byte at a time.
    std::string url = voice_accounts_origin + "/sign-in?redirect=";
    for (unsigned char c : voice_sign_in_redirect) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            // High nibble first, uppercase: '/' (0x2F) gives "%2F" and a space gives "%20".
            url += '%';
            url += HEX[c >> 4];
            url += HEX[c & 15];
        }
    }
    return url;
}

std::expected<Endpoints, std::string> load_endpoints_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected("cannot read endpoints file " + file.string());
    std::stringstream buf;
    buf << in.rdbuf();
    // With exceptions off, malformed text parses to a discarded value, which is not an object. Bad
    // JSON and a non-object top level therefore both give the same error.
    auto j = nlohmann::json::parse(buf.str(), nullptr, false);
    if (!j.is_object()) return std::unexpected("endpoints file is not a JSON object");
    Endpoints e;
    // An absent member keeps its default and counts as success; only a present member that is not
    // a string fails.
    auto take = [&](const char* name, std::string& out) -> bool {
        auto it = j.find(name);
        if (it == j.end()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // speech_site_name is not among the members read here, so it always keeps its default.
    if (!take("speech_origin", e.speech_origin) ||
        !take("voice_console_origin", e.voice_console_origin) ||
        !take("voice_accounts_origin", e.voice_accounts_origin) ||
        !take("voice_api_host", e.voice_api_host) ||
        !take("voice_cluster_base", e.voice_cluster_base) ||
        !take("client_secret_marker", e.client_secret_marker) ||
        !take("voice_domain", e.voice_domain) ||
        !take("voice_sign_in_redirect", e.voice_sign_in_redirect))
        return std::unexpected("endpoints file has a member that is not text");
    // The first entry that is not a string, or whose url_origin is empty, rejects the whole file,
    // not just that entry.
    if (auto it = j.find("sign_in_extra_origins"); it != j.end()) {
        if (!it->is_array())
            return std::unexpected(std::string("sign_in_extra_origins is not a list of origins"));
        for (const auto& origin : *it) {
            if (!origin.is_string() || url_origin(origin.get<std::string>()).empty())
                return std::unexpected(
                    std::string("sign_in_extra_origins is not a list of origins"));
            e.sign_in_extra_origins.push_back(origin.get<std::string>());
        }
    }
    return e;
}

std::expected<Endpoints, std::string> load_endpoints() {
    // Unset or empty means the defaults. Once a file is named, any read or decode failure is
    // returned as an error, never replaced by the defaults.
    const char* file = std::getenv("KIVO_ENDPOINTS");
    if (file == nullptr || *file == '\0') return Endpoints{};
    return load_endpoints_file(file);
}

}  // namespace kivo
