// libFuzzer target for the outside input of the accounts code: the session import file (decoding,
// host widening, expiry range) and the voice service's token and client-secret answers. Each
// input is read as all of them; the checks below are the rules every answer must keep.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/import_file.hpp"
#include "grok/answers.hpp"

namespace {

// Aborting turns any broken rule into a crash that libFuzzer records along with the input that
// caused it.
void check(bool ok) {
    if (!ok) std::abort();
}

// The host list given to cookie_hosts; its size also bounds the answer, which is at most the
// cookie's own host plus one per entry here.
const std::vector<std::string> KNOWN = {"speech.localhost", "console.voice.localhost",
                                        "accounts.voice.localhost", "api.voice.localhost"};

void import_file(std::string_view text) {
    auto cookies = kivo::decode_import(text, "lastActiveOrg");
    if (!cookies) {
        // A rejected file must still carry a message to show.
        check(!cookies.error().empty());
        return;
    }
    for (const auto& c : *cookies) {
        auto hosts = kivo::cookie_hosts(c.domain, KNOWN);
        check(!hosts.empty() && hosts.size() <= 1 + KNOWN.size());
        const bool widened = c.domain.starts_with('.');
        // The first host is the cookie's domain without its leading dot, so ".voice.localhost"
        // gives "voice.localhost" first, and any further host must end in ".voice.localhost", such
        // as "api.voice.localhost"; a domain with no leading dot gives exactly one host.
        check(hosts[0] == (widened ? c.domain.substr(1) : c.domain));
        check(widened || hosts.size() == 1);
        for (std::size_t i = 1; i < hosts.size(); ++i) check(hosts[i].ends_with(c.domain));
        auto expiry = kivo::stored_expiry(c.expires);
        // A stored expiry must be the cookie's own value unchanged and lie within the fixed
        // bounds; an empty result is always accepted.
        check(!expiry ||
              (c.expires == expiry && *expiry >= -377'705'116'800 && *expiry <= 253'402'300'799));
        (void)kivo::is_challenge_cookie(c.name);
    }
}

void answers(std::string_view body) {
    using kivo::grok::TokenError;
    // Every body is tried as 5 statuses × 3 content types × 2 challenge flags, which makes 30
    // answers.
    for (std::uint16_t status : {200, 401, 403, 429, 0}) {
        for (const char* type : {"application/json", "text/html", ""}) {
            for (bool challenged : {false, true}) {
                kivo::bridge::BridgeResponse answer{status, type, challenged, std::string(body)};
                auto token = kivo::grok::read_token_answer(answer);
                if (token) {
                    check(status == 200);
                } else if (token.error() == TokenError::SignedOut) {
                    // SignedOut is allowed only for 401, or for an unchallenged 403 whose type
                    // contains "json"; other errors are not constrained.
                    check(status == 401 ||
                          (status == 403 && !challenged &&
                           std::string_view(type).find("json") != std::string_view::npos));
                }
            }
        }
    }
    auto secret = kivo::grok::read_client_secret(body);
    check(!secret || !secret->empty());
}

}  // namespace

// The same bytes are read both as an import file and as every service answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    import_file(text);
    answers(text);
    return 0;
}
