// Every address and marker of the two outside services, in one place. The real values are the
// defaults; tests replace the whole set at start with KIVO_ENDPOINTS naming a JSON file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/url.hpp"  // url_origin, which callers of the endpoints compare with

namespace kivo {

struct Endpoints {
    // Speech service web origin: bridge page, sign-in page, account check, speech-to-text socket.
    std::string speech_origin = "https://claude.ai";
    // Voice service console origin: bridge page, tokens, client secrets, speech synthesis.
    std::string voice_console_origin = "https://console.x.ai";
    // Voice service accounts origin: its sign-in page.
    std::string voice_accounts_origin = "https://accounts.x.ai";
    // Host of the voice service's realtime socket.
    std::string voice_api_host = "api.x.ai";
    // The regional API base (scheme and host) a speech synthesis request names in "x-cluster".
    // Best known value: the region the service's global API routes eastern US requests to; not
    // checked against the live console from here.
    std::string voice_cluster_base = "https://us-east-1.api.x.ai";
    // Prefix of the sub-protocol that carries a realtime client secret.
    std::string client_secret_marker = "xai-client-secret.";
    // The domain shown to the user for the voice service (log lines, the sign-in window's title).
    std::string voice_domain = "x.ai";
    // The speech service's name as the user knows it, in messages.
    std::string speech_site_name = "Claude";
    // The accounts sign-in page's "redirect" value: where the accounts host sends the user after
    // signing in. Not published by the service; "cloud-console" is the value its console itself
    // uses when it sends a signed-out visitor to sign in, as far as we know (unverified here).
    std::string voice_sign_in_redirect = "cloud-console";
    // Origins other than HTTPS ones that the sign-in windows may show ("scheme://host[:port]").
    // None for the real services; a test configuration names its local services without TLS.
    std::vector<std::string> sign_in_extra_origins;

    // Host names (with port, if any) of the two bridge origins, as compared by the relay script.
    std::string speech_host() const;
    std::string voice_console_host() const;
    // The speech service's host name as a person knows it, for messages: no port.
    std::string speech_host_name() const;
    // The voice service's sign-in page: the accounts origin + "/sign-in?redirect=" + the value.
    std::string voice_sign_in_url() const;
};

// Path of the speech service's speech-to-text socket (on the web host).
inline constexpr std::string_view SPEECH_TO_TEXT_PATH = "/api/ws/speech_to_text/voice_stream";
// The speech service's readable cookie naming the user's organisation.
inline constexpr std::string_view ORGANISATION_COOKIE = "lastActiveOrg";

// The endpoints in force: the defaults, or the file named by KIVO_ENDPOINTS. A file that cannot be
// read or decoded is an error (running against the real services by mistake would be worse).
std::expected<Endpoints, std::string> load_endpoints();
std::expected<Endpoints, std::string> load_endpoints_file(const std::filesystem::path& file);

}  // namespace kivo
