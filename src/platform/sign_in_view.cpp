/*
 * Derives a sign-in window's title and its navigation rule from a URL through the host and origin
 * helpers of kit/url; neither function keeps any state.
 */
#include "platform/sign_in_view.hpp"

#include "kit/url.hpp"

namespace kivo::platform {

std::string sign_in_title(std::string_view base, std::string_view url, bool secure) {
    const std::string host = url_host(url);
    // A URL with no host gives `base` unchanged, with no security note even when `secure` is
    // false.
    if (host.empty()) return std::string(base);
    std::string title(base);
    if (!title.empty()) title += " — ";
    title += host;
    if (!secure) title += NOT_SECURE_NOTE;
    return title;
}

bool sign_in_navigation_allowed(std::string_view url,
                                const std::vector<std::string>& extra_origins) {
    if (url == "about:blank" || url == "about:srcdoc") return true;
    const std::string origin = url_origin(url);
    if (origin.empty()) return false;
    if (origin.starts_with("https://")) return true;
    for (const auto& extra : extra_origins)
        if (origin == url_origin(extra)) return true;
    return false;
}

}  // namespace kivo::platform
