// The session address: organisation and language rules, and the query in the service's order.
#include "dictation/speech_session.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// An empty value, or any character other than ASCII letters, digits and dashes, gives an empty
// organisation. The rejected set includes "&", "/", "%", a space and a newline, which would
// otherwise enter the query.
TEST(SpeechSession, OrganisationCookieOnlyWhenItIsLettersDigitsAndDashes) {
    EXPECT_EQ(organisation_from_cookie("0a1b2c3d-Org-9"), "0a1b2c3d-Org-9");
    for (std::string bad : {"", "org_1", "orgé", "org 1", "org&x=1", "a/b", "a%20", "org\n"})
        EXPECT_EQ(organisation_from_cookie(bad), "") << bad;
}

// Only exact speech codes pass through; other case, variants such as en-US, and trailing spaces
// all fall back to "en".
TEST(SpeechSession, LanguageIsOneOfTheSpeechCodesOrEnglish) {
    EXPECT_EQ(speech_language("es-419"), "es-419");
    EXPECT_EQ(speech_language("uk"), "uk");
    for (std::string other : {"vi", "", "EN", "en-US", "zh-Hans", "fr "})
        EXPECT_EQ(speech_language(other), "en") << other;
}

// The query parameters come in a fixed order, and organization_uuid is appended last only when it
// is non-empty. With no speech_origin set, the host is claude.ai.
TEST(SpeechSession, AddressWithTheQueryInOrder) {
    Endpoints e;
    const std::string base =
        "wss://claude.ai/api/ws/speech_to_text/voice_stream?encoding=linear16&sample_rate=16000"
        "&channels=1&endpointing_ms=300&utterance_end_ms=1000&language=";
    const std::string rest =
        "&use_conversation_engine=true&stt_provider=deepgram-nova3&client_platform=web_claude_ai";
    EXPECT_EQ(speech_session_address(e, "de-AT", ""), base + "de-AT" + rest);
    EXPECT_EQ(speech_session_address(e, "en", "org-1"),
              base + "en" + rest + "&organization_uuid=org-1");

    // The test services' host keeps its port.
    e.speech_origin = "https://speech.localhost:9001";
    // An https origin becomes wss with the same host and port; only the first 60 characters are
    // compared.
    EXPECT_EQ(speech_session_address(e, "en", "").substr(0, 60),
              "wss://speech.localhost:9001/api/ws/speech_to_text/voice_stre");
}

}  // namespace
}  // namespace kivo
