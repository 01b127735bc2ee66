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

// The committed text is cut off a new message only where a word ends: a new utterance that merely
// begins with the same letters is kept whole.
TEST(Transcript, ANewUtteranceThatBeginsLikeTheCommittedTextIsKeptWhole) {
    struct Case {
        const char* committed;
        const char* data;
        const char* shown;
    };
    const Case cases[] = {
        {"So", "Something else", "So Something else"},
        {"no", "no way", "no way"},
        {"V\xC3\xA2ng", "V\xC3\xA2ng \xE1\xBA\xA1", "V\xC3\xA2ng \xE1\xBA\xA1"},  // Vâng, Vâng ạ
        {"Vi", "Vi\xE1\xBB\x87t Nam", "Vi Vi\xE1\xBB\x87t Nam"},                    // Vi, Việt Nam
        {"Hello,", "Hello, world", "Hello, world"},
        {"12", "123 go", "12 123 go"},
        // A combining mark continues the letter before it: "e" then "é" (e + U+0301) is new.
        {"cafe", "cafe\xCC\x81 au lait", "cafe cafe\xCC\x81 au lait"},
        {"ok", "ok", "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.committed) + " / " + c.data);
        TranscriptState t{c.committed, ""};
        apply_stt_message(t, {K::Text, c.data});
        EXPECT_EQ(final_text(t), c.shown);
    }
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
