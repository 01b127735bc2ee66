// Vietnamese detection and the choice of the translation target.
#include "translate/target.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::translate {
namespace {

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct DetectCase {
    const char* name;
    std::string text;
    bool vietnamese;
};

TEST(LooksVietnamese, Table) {
    // Three copies plus Việt give one Vietnamese letter among several hundred, far under the
    // threshold.
    const std::string english =
        "The deployment finished without errors, and the team reviewed every pull request before "
        "the release went out to all customers in the morning. ";
    // Rows with no letters at all are false; in the invalid-bytes row only ă and n count as
    // letters, one in two, well over the threshold.
    const DetectCase cases[] = {
        {"empty", "", false},
        {"ascii letters only", "Hello world, how are you today?", false},
        {"digits only", "0123456789 42 2024-05-01", false},
        {"punctuation and symbols", "!!! ??? ... $$$ ¡¿", false},
        // 11 letters, 4 of them Vietnamese (à, ô, ư, ờ).
        {"short greeting", "Chào cô Hường", true},
        {"upper case is lowered first", "CHÀO CÔ HƯỜNG", true},
        {"long english with one vietnamese word", repeat(english, 3) + "Việt", false},
        // Exactly at the threshold: 4 in 100 letters is Vietnamese, 3 in 100 is not.
        {"four percent", repeat("ă", 4) + repeat("a", 96), true},
        {"three percent", repeat("ă", 3) + repeat("a", 97), false},
        {"other alphabets count as letters", repeat("ă", 4) + repeat("д", 96), true},
        {"marked letters of other languages are not vietnamese", "café naïve über façade", false},
        // Only the first 2,000 characters are looked at.
        {"vietnamese after the first 2000 characters", repeat("a", 2000) + repeat("ă", 200), false},
        {"vietnamese inside the first 2000 characters", repeat("a", 1000) + repeat("ă", 200), true},
        {"invalid bytes are not letters", "\xff\xfe ăn", true},
    };
    for (const DetectCase& c : cases) {
        EXPECT_EQ(looks_vietnamese(c.text), c.vietnamese) << c.name;
    }
}

// A known code is used when it matches exactly; "auto", an unknown code such as "xx" or "EN", or
// an empty preference picks automatically: English for Vietnamese text, Vietnamese otherwise.
TEST(ResolveTarget, ExactCodeOrAutomatic) {
    const std::string vietnamese = "Xin chào, hôm nay trời đẹp quá.";
    const std::string english = "Good morning, the weather is lovely today.";
    struct Case {
        std::string pref;
        std::string selection;
        std::string_view code;
    } cases[] = {
        {"fr", vietnamese, "fr"},   {"vi", vietnamese, "vi"}, {"zh-Hant", english, "zh-Hant"},
        {"auto", vietnamese, "en"}, {"auto", english, "vi"},  {"xx", vietnamese, "en"},
        {"EN", english, "vi"},  // codes match exactly, so this is not English
        {"", english, "vi"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve_target(c.pref, c.selection).code, c.code) << c.pref;
    }
    const Language& english_row = resolve_target("auto", vietnamese);
    EXPECT_EQ(english_row.english_name, "English");
    EXPECT_EQ(english_row.native_name, "English");
    EXPECT_EQ(resolve_target("auto", english).native_name, "Tiếng Việt");
    // An empty selection does not matter when a code is given exactly.
    EXPECT_EQ(resolve_target("zh-Hans", "").native_name, "中文（简体）");
}

}  // namespace
}  // namespace kivo::translate
