// The streaming decoder of the deliver_text arguments: what the card may show of a buffer that is
// still arriving.
#include "grok/realtime_arguments.hpp"

#include <gtest/gtest.h>

namespace kivo::grok {
namespace {

struct Case {
    const char* buffer;
    std::optional<std::string> text;
};

TEST(PartialArguments, DecodesAsFarAsTheBufferGoes) {
    const Case cases[] = {
        {R"({"te)", std::nullopt},
        {R"({"text")", std::nullopt},
        {R"({"text" )", std::nullopt},
        {R"({"text":)", std::nullopt},
        {R"({"text"	:"a")", std::nullopt},  // a tab is not skipped
        {R"({"text":1,"x":"y"})", std::nullopt},
        {R"({"text":")", ""},
        {"{\"text\" \n : \"Xin", "Xin"},
        {R"({"text":"Hello"})", "Hello"},
        {R"({"text":"done", "other":"not this"})", "done"},
        {R"({"x":"y", "text":"Việt ✓"})", "Việt ✓"},
        // Escapes, including a backslash before an ordinary character.
        {R"({"text":"a\nb\tc\"d\\e\/f\rg\bh\fi\qj)", "a\nb\tc\"d\\e/f\rg\bh\fiqj"},
        {R"({"text":"caf\u00e9 \u1EC7")", "café ệ"},
        // A cut-off escape ends the text just before it.
        {R"({"text":"ab\)", "ab"},
        {R"({"text":"Vi\u1e)", "Vi"},
        {R"({"text":"Vi\u1ec7t)", "Việt"},
        // Not four hex digits, or a surrogate (pairs are left to the final parse).
        {R"({"text":"x\u12g4 more)", "x"},
        {R"({"text":"x\ud83d\ude00 more)", "x"},
        {R"({"text":"x\uDC00)", "x"},
        // Only the first "text" key counts.
        {R"({"text":"one","text":"two"})", "one"},
    };
    for (const auto& c : cases) EXPECT_EQ(partial_arguments_text(c.buffer), c.text) << c.buffer;
}

// Every prefix of a well-formed arguments text decodes to a prefix of the text the final parse
// gives, so the card never shows something it later takes back.
TEST(PartialArguments, EveryPrefixIsAPrefixOfTheFinalText) {
    const std::string buffer =
        R"({"text":"[#0] Xin ch\u00e0o\n[#1] \"tr\u00edch\" \\ d\u1ea5u ✓ 😀 \ud83d\ude00 end"})";
    const std::string final_text = "[#0] Xin chào\n[#1] \"trích\" \\ dấu ✓ 😀 😀 end";
    for (std::size_t n = 0; n <= buffer.size(); ++n) {
        auto partial = partial_arguments_text(std::string_view(buffer).substr(0, n));
        if (!partial) continue;
        EXPECT_TRUE(final_text.starts_with(*partial)) << n << ": " << *partial;
    }
    // The surrogate pair is never decoded partially: the text stops before it.
    EXPECT_EQ(partial_arguments_text(buffer), "[#0] Xin chào\n[#1] \"trích\" \\ dấu ✓ 😀 ");
}

}  // namespace
}  // namespace kivo::grok
