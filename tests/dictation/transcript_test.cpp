// The transcript rules: reading the service's messages, the prefix rule, join_words and the final
// text that the HUD shows and the cursor gets.
#include "dictation/transcript.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using K = SttMessage::Kind;

TEST(SttMessage, ReadsTheFourKindsAndIgnoresEverythingElse) {
    struct Case {
        std::string text;
        SttMessage expected;
    };
    const Case cases[] = {
        {R"({"type":"TranscriptInterim","data":"xin chào"})", {K::Text, "xin chào"}},
        {R"({"data":"b","type":"TranscriptText","extra":[1]})", {K::Text, "b"}},
        {R"({"type":"TranscriptText","data":""})", {K::Text, ""}},
        {R"({"type":"TranscriptEndpoint"})", {K::Endpoint, ""}},
        {R"({"type":"TranscriptEndpoint","data":"ignored"})", {K::Endpoint, ""}},
        {R"({"type":"TranscriptError","message":"x"})", {K::Error, ""}},
        {R"({"type":"error"})", {K::Error, ""}},
        // Ignored: no string data, another type, not an object, not JSON.
        {R"({"type":"TranscriptText"})", {}},
        {R"({"type":"TranscriptInterim","data":5})", {}},
        {R"({"type":"TranscriptText","data":null})", {}},
        {R"({"type":"Error"})", {}},
        {R"({"type":["error"]})", {}},
        {R"({"kind":"error"})", {}},
        {R"(["TranscriptEndpoint"])", {}},
        {R"("error")", {}},
        {"", {}},
        {R"({"type":"error"} trailing)", {}},
        {"{\"type\":\"TranscriptText\",\"data\":\"\xff\"}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_stt_message(c.text), c.expected) << c.text;
}

TEST(Transcript, TextAfterTheCommittedPrefixIsTheUtteranceInProgress) {
    TranscriptState t{"hello", ""};
    EXPECT_EQ(apply_stt_message(t, {K::Text, "hello world"}), TranscriptEffect::Changed);
    EXPECT_EQ(t, (TranscriptState{"hello", " world"}));
    EXPECT_EQ(final_text(t), "hello world");

    // Data that does not start with the committed text replaces the utterance whole.
    EXPECT_EQ(apply_stt_message(t, {K::Text, "Hello again"}), TranscriptEffect::Changed);
    EXPECT_EQ(t, (TranscriptState{"hello", "Hello again"}));
    EXPECT_EQ(final_text(t), "hello Hello again");

    // The same text again is still a change (it restarts the idle timer).
    EXPECT_EQ(apply_stt_message(t, {K::Text, "Hello again"}), TranscriptEffect::Changed);

    // An endpoint commits; with nothing in progress it commits nothing.
    EXPECT_EQ(apply_stt_message(t, {K::Endpoint, ""}), TranscriptEffect::Endpoint);
    EXPECT_EQ(t, (TranscriptState{"hello Hello again", ""}));
    EXPECT_EQ(apply_stt_message(t, {K::Endpoint, ""}), TranscriptEffect::Endpoint);
    EXPECT_EQ(t, (TranscriptState{"hello Hello again", ""}));

    // With an empty committed text every data is "after the prefix".
    TranscriptState fresh;
    apply_stt_message(fresh, {K::Text, "a"});
    EXPECT_EQ(fresh, (TranscriptState{"", "a"}));

    // Errors and ignored messages leave the state alone.
    EXPECT_EQ(apply_stt_message(t, {K::Error, ""}), TranscriptEffect::Error);
    EXPECT_EQ(apply_stt_message(t, {}), TranscriptEffect::None);
    EXPECT_EQ(t, (TranscriptState{"hello Hello again", ""}));
}

TEST(Transcript, JoinWords) {
    struct Case {
        std::string a, b, joined;
    };
    const Case cases[] = {
        {"xin chào", "bạn", "xin chào bạn"},
        {"a ", "b", "a b"},
        {"a", " b", "a b"},
        {"", "b", "b"},
        {"a", "", "a"},
        {"", "", ""},
        {"a\n", "b", "a\nb"},
        {"a", "\tb", "a\tb"},
        // Unicode white space counts: no-break space, ideographic space.
        {"a\u00a0", "b", "a\u00a0b"},
        {"a", "\u3000b", "a\u3000b"},
        // Other characters, even punctuation, get the space.
        {"chào.", "Bạn", "chào. Bạn"},
        {"日本", "語", "日本 語"},
    };
    for (const auto& c : cases) EXPECT_EQ(join_words(c.a, c.b), c.joined) << c.a << "|" << c.b;
}

TEST(Transcript, FinalTextCollapsesSpacesLineFeedsAndTabsOnly) {
    struct Case {
        TranscriptState state;
        std::string text;
    };
    const Case cases[] = {
        {{"", "a\n\tb   c"}, "a b c"},
        {{"  one ", "  two  "}, "one two"},
        {{"one", "two"}, "one two"},
        {{"", ""}, ""},
        {{"", " \n\t "}, ""},
        // Carriage returns and other white space are kept as they are.
        {{"", "a\r\nb"}, "a\r b"},
        {{"x\u00a0", "y"}, "x\u00a0y"},
        {{"Xin chào", "các bạn."}, "Xin chào các bạn."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(final_text(c.state), c.text) << c.state.committed << "|" << c.state.current;
}

}  // namespace
}  // namespace kivo
