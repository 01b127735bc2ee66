// What a sign-in window shows and where it may go. A person types a password there, so the title
// names the host of the page it shows and says when the connection is not secure, and its pages
// (pop-ups too) stay on HTTPS, or on the few other origins the services' configuration names
// (local test services).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

inline constexpr std::string_view NOT_SECURE_NOTE = " (không an toàn)";

// "<base> — <host>" for a page that came over a verified HTTPS connection, with NOT_SECURE_NOTE
// after it otherwise; just `base` while there is no host to show. An empty `base` (a pop-up whose
// page has no title) gives the host alone.
std::string sign_in_title(std::string_view base, std::string_view url, bool secure);

// Whether a sign-in window or its pop-up may show `url`: an HTTPS address, an empty document
// ("about:blank", "about:srcdoc", which only ever hold what their opener puts there), or an
// address on one of `extra_origins` ("scheme://host[:port]", compared as origins).
bool sign_in_navigation_allowed(std::string_view url,
                                const std::vector<std::string>& extra_origins);

}  // namespace kivo::platform
