/*
 * Builds the speech-to-text socket address from the speech host, a language narrowed to the
 * accepted codes and an optional organisation narrowed to letters, digits and '-'. These character
 * rules are why the query values go in unescaped.
 */
#include "dictation/speech_session.hpp"

#include <algorithm>

#include "core/tables.hpp"

namespace kivo {

std::string organisation_from_cookie(std::string_view cookie) {
    // Example: "a1b2-c3" is kept, while "a1 b2" or an empty cookie gives empty, which leaves
    // organization_uuid out of the address.
    const bool usable = !cookie.empty() && std::ranges::all_of(cookie, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
    return usable ? std::string(cookie) : std::string();
}

std::string_view speech_language(std::string_view preference) {
    // Returns a view into the constant table, so it stays valid. "en-GB" comes back as is, while
    // "vi" is not in STT_LANGS and gives "en".
    for (auto code : STT_LANGS)
        if (code == preference) return code;
    return "en";
}

std::string speech_session_address(const Endpoints& endpoints, std::string_view language,
                                   std::string_view organisation) {
    std::string url = "wss://";
    // speech_host keeps any port, and the scheme is always wss whatever the origin's scheme was.
    url += endpoints.speech_host();
    url += SPEECH_TO_TEXT_PATH;
    url +=
        "?encoding=linear16&sample_rate=16000&channels=1&endpointing_ms=300"
        "&utterance_end_ms=1000&language=";
    // Both values passed the character rules above, so they need no escaping.
    url += language;
    url +=
        "&use_conversation_engine=true&stt_provider=deepgram-nova3"
        "&client_platform=web_claude_ai";
    if (!organisation.empty()) {
        url += "&organization_uuid=";
        url += organisation;
    }
    return url;
}

}  // namespace kivo
