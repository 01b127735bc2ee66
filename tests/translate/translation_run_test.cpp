// A translation's text state: what the card shows while answers stream in (layout, earlier
// batches, the 80 ms throttle, a job that is no longer current) and the finished text.
#include "translate/translation_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

using namespace std::chrono_literals;

const TimePoint T0 = TimePoint{} + 1000s;

TEST(TranslationRun, ProgressShowsTheAnswerSoFarInTheSelectionsLayout) {
    TranslationRun run("  Hello\n\n    Indented line  \nLast", T0);
    ASSERT_EQ(run.batch_count(), 1u);
    EXPECT_EQ(run.message(0), "[#0] Hello\n[#1] Indented line\n[#2] Last");

    // Before the first tag, the untagged text so far.
    EXPECT_EQ(run.progress(0, "Xin", T0, true), "Xin");
    // Lines not translated yet are left out; blank lines and indentation are kept.
    EXPECT_EQ(run.progress(0, "[#0] Xin chào\n[#1] Dòng", T0 + 100ms, true),
              "Xin chào\n\n    Dòng  ");
    EXPECT_EQ(run.progress(0, "[#0] Xin chào\n[#1] Dòng thụt vào\n[#2] Cuối", T0 + 200ms, true),
              "Xin chào\n\n    Dòng thụt vào  \nCuối");
}

TEST(TranslationRun, LaterBatchesShowOnTopOfTheEarlierOnesInFull) {
    const std::string line(900, 'a');
    TranslationRun run(line + "\n" + line + "\n" + line, T0);
    ASSERT_EQ(run.batch_count(), 3u);
    EXPECT_EQ(run.message(1), "[#1] " + line);
    run.merge(0, "[#0] A");
    EXPECT_EQ(run.progress(1, "[#1] B", T0, true), "A\nB");
    run.merge(1, "[#1] B full");
    run.merge(2, "C without tag");
    EXPECT_EQ(run.result(), "A\nB full\nC without tag");
}

TEST(TranslationRun, ProgressIsThrottledAndOnlyWhileCurrent) {
    TranslationRun run("One", T0);
    // The first update shows at once.
    EXPECT_EQ(run.progress(0, "a", T0, true), "a");
    EXPECT_EQ(run.progress(0, "ab", T0 + 80ms, true), std::nullopt);
    EXPECT_EQ(run.progress(0, "abc", T0 + 80ms + 1ns, true), "abc");
    // A job that is no longer current shows nothing and does not restart the interval.
    EXPECT_EQ(run.progress(0, "abcd", T0 + 500ms, false), std::nullopt);
    EXPECT_EQ(run.progress(0, "abcde", T0 + 500ms, true), "abcde");
    EXPECT_EQ(run.progress(0, "abcdef", T0 + 580ms, true), std::nullopt);
    // An update that would show the same text again is skipped and does not start an interval.
    EXPECT_EQ(run.progress(0, "abcde[#", T0 + 700ms, true), std::nullopt);
    EXPECT_EQ(run.progress(0, "abcdefg", T0 + 700ms, true), "abcdefg");
}

TEST(TranslationRun, ResultExpandsParagraphMarksAndKeepsTheLayout) {
    TranslationRun run("\n  First. Second. Third.\n\nOther  \n", T0);
    run.merge(0, "[#0] Một. Hai. ¶ Ba.\n[#1] Khác\nvà thêm");
    EXPECT_EQ(run.result(), "Một. Hai.\n\nBa.\n\nKhác\nvà thêm");
}

// Cut the streamed answer after every character: no line of the card may ever show more than the
// start of its finished translation, so a tag cut in two ("[#", "[#1", "{{#1}") never shows, and
// bracket text that is not a tag shows as soon as it cannot become one.
TEST(TranslationRun, ProgressNeverShowsATagCutInTwo) {
    struct Case {
        std::string selection;
        std::string answer;
        std::string finished;
    };
    const Case cases[] = {
        {"One\nTwo two\n\n  Three", "[#0] Một\n[#1] Hai a[i] [#x] [#]\n[#2] Ba",
         "Một\nHai a[i] [#x] [#]\n\n  Ba"},
        // The selection holds "[#": the answer is tagged with the next style.
        {"a [#1] b\nTwo", "⟦0⟧ a [#1] b ⟦\n⟦1⟧ Hai", "a [#1] b ⟦\nHai"},
        {"[# ⟦ ⟪ 〔#\nTwo", "{{#0}} [# ⟦ ⟪ 〔# {x}\n{{#1}} Hai", "[# ⟦ ⟪ 〔# {x}\nHai"},
    };
    const auto split = [](std::string_view text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos;
             start = end + 1)
            lines.emplace_back(text.substr(start, end - start));
        lines.emplace_back(text.substr(start));
        return lines;
    };
    for (const Case& c : cases) {
        TranslationRun run(c.selection, T0);
        ASSERT_EQ(run.batch_count(), 1u);
        const std::vector<std::string> finished = split(c.finished);
        TimePoint now = T0;
        std::size_t cut = 0;
        std::string shown;  // what the card shows
        for (const char32_t ch : to_u32(c.answer)) {
            std::string one;
            append_utf8(one, ch);
            cut += one.size();
            now += 100ms;
            const std::string_view partial = std::string_view(c.answer).substr(0, cut);
            if (const auto update = run.progress(0, partial, now, true)) shown = *update;
            const std::vector<std::string> lines = split(shown);
            ASSERT_LE(lines.size(), finished.size()) << partial << " shows " << shown;
            for (std::size_t i = 0; i < lines.size(); ++i)
                EXPECT_TRUE(finished[i].starts_with(lines[i]))
                    << "after \"" << partial << "\" the card shows \"" << shown << "\"";
        }
        EXPECT_EQ(shown, c.finished);
        run.merge(0, c.answer);
        EXPECT_EQ(run.result(), c.finished);
    }
}

}  // namespace
}  // namespace kivo::translate
