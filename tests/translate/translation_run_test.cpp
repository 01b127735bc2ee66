// A translation's text state: what the card shows while answers stream in (layout, earlier
// batches, the 80 ms throttle, a job that is no longer current) and the finished text.
#include "translate/translation_run.hpp"

#include <gtest/gtest.h>

namespace kivo::translate {
namespace {

using namespace std::chrono_literals;

const TimePoint T0 = TimePoint{} + 1000s;

TEST(TranslationRun, ProgressShowsTheAnswerSoFarInTheSelectionsLayout) {
    TranslationRun run("  Hello\n\n    Indented line  \nLast", T0);
    ASSERT_EQ(run.batch_count(), 1u);
    EXPECT_EQ(run.message(0), "[#0] Hello\n[#1] Indented line\n[#2] Last");

    // Before the first tag is complete, the untagged text so far.
    EXPECT_EQ(run.progress(0, "[#", T0, true), "[#");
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
}

TEST(TranslationRun, ResultExpandsParagraphMarksAndKeepsTheLayout) {
    TranslationRun run("\n  First. Second. Third.\n\nOther  \n", T0);
    run.merge(0, "[#0] Một. Hai. ¶ Ba.\n[#1] Khác\nvà thêm");
    EXPECT_EQ(run.result(), "Một. Hai.\n\nBa.\n\nKhác\nvà thêm");
}

}  // namespace
}  // namespace kivo::translate
