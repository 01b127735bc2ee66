// Cutting an address down to what the log may show.
#include "kit/url.hpp"

namespace kivo {

std::string address_for_log(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority_start = scheme_end + 3;
    const auto authority_end = url.find('/', authority_start);
    const auto authority = url.substr(authority_start, authority_end - authority_start);
    std::string out(url.substr(0, authority_start));
    const auto at = authority.rfind('@');
    out += at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (authority_end != std::string_view::npos) out += url.substr(authority_end);
    return out;
}

}  // namespace kivo
