// Parsing and merging tagged answers, assembling the translation, expanding paragraph marks.
#include "translate/answer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kivo::translate {
namespace {

// The tag style for every test here: tags look like [#3].
const TagStyle kTags{"[#", "]"};

// The rows show parse_tagged_answer's rules: text before the first tag goes to the batch's first
// segment and is kept only when that segment's own tagged text is empty; a tag numbered below one
// already seen stays plain text, as do tags outside the batch; texts are trimmed; and an empty
// answer or batch gives an empty map.
TEST(ParseTaggedAnswer, Table) {
    struct Case {
        const char* name;
        std::string answer;
        Batch batch;
        TranslationMap expected;
    } cases[] = {
        {"in order", "[#0] A\n[#1] B", {0, 1}, {{0, "A"}, {1, "B"}}},
        {"higher tag first hides the lower one", "[#2] B\n[#1] A", {1, 2}, {{2, "B\n[#1] A"}}},
        {"no tag gives everything to the first",
         "  Hello there \n",
         {0, 1, 2},
         {{0, "Hello there"}}},
        {"preamble is replaced by the tag's own text",
         "Sure:\n[#0] A\n[#1] B",
         {0, 1},
         {{0, "A"}, {1, "B"}}},
        {"preamble stays when the tag's text is empty",
         "x\n[#0]\n[#1] B",
         {0, 1},
         {{0, "x"}, {1, "B"}}},
        {"white space before the first tag gives it an empty text",
         "\n [#1] B",
         {0, 1},
         {{0, ""}, {1, "B"}}},
        {"tags outside the batch stay as text",
         "[#3] A [#7] B\n[#4] C",
         {3, 4},
         {{3, "A [#7] B"}, {4, "C"}}},
        {"empty owned text", "[#5]\n[#6] F", {5, 6}, {{5, ""}, {6, "F"}}},
        {"empty answer", "", {0}, {}},
        {"empty batch", "text", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_tagged_answer(c.answer, c.batch, kTags), c.expected) << c.name;
    }
}

// Every segment of the batch has its tag, so those entries are overwritten and entry 2, outside
// the batch, is left alone.
TEST(MergeAnswer, CompleteAnswerReplacesOlderEntries) {
    TranslationMap map{{0, "old zero"}, {1, "old one"}, {2, "two"}};
    merge_answer(map, {0, 1}, "[#0] zero\n[#1] one", kTags);
    EXPECT_EQ(map, (TranslationMap{{0, "zero"}, {1, "one"}, {2, "two"}}));
}

// Only [#2] counts as a tag here, so the answer is incomplete: the whole text, tags removed, goes
// to segment 1, and segment 2 gets an empty string, not a missing entry.
TEST(MergeAnswer, IncompleteAnswerGoesWholeToTheFirstSegment) {
    TranslationMap reordered;
    merge_answer(reordered, {1, 2}, "[#2] B\n[#1] A", kTags);
    EXPECT_EQ(reordered, (TranslationMap{{1, "B\nA"}, {2, ""}}));

    TranslationMap untagged{{0, "earlier"}};
    merge_answer(untagged, {1, 2, 3}, "Just text.", kTags);
    // Segment 0 is outside the batch {1, 2, 3}, so its earlier text stays.
    EXPECT_EQ(untagged, (TranslationMap{{0, "earlier"}, {1, "Just text."}, {2, ""}, {3, ""}}));
}

// Splits the selection and assembles it with the test tag style; there is no fallback unless one
// is given.
std::string translate(std::string_view selection, const TranslationMap& map,
                      std::optional<std::string_view> fallback = std::nullopt) {
    const SegmentedText split = split_into_segments(selection);
    return assemble_translation(split.lines, split.segments, map, fallback, kTags);
}

// All lines are short, so each non-blank line is one segment, and the map keys count only those
// lines.
TEST(AssembleTranslation, SourceLayout) {
    struct Case {
        const char* name;
        std::string selection;
        TranslationMap map;
        std::string expected;
    } cases[] = {
        {"indentation and trailing blanks kept",
         "Title\n    Xin chào  \nEnd",
         {{0, "T"}, {1, "Hello"}, {2, "E"}},
         "T\n    Hello  \nE"},
        {"trailing blanks dropped when the translation has several lines",
         "Title\n\tXin chào  ",
         {{0, "T"}, {1, "Hello\nthere"}},
         "T\n\tHello\nthere"},
        {"blank lines inside kept, spaces included",
         "A\n\nB\n  \nC",
         {{0, "a"}, {1, "b"}, {2, "c"}},
         "a\n\nb\n  \nc"},
        {"empty translations at both ends removed", "A\n\nB\nC", {{0, ""}, {1, "b"}, {2, ""}}, "b"},
        {"a line not translated yet is left out", "A\nB\nC", {{0, "a"}}, "a"},
        {"nothing translated", "A\nB", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(translate(c.selection, c.map), c.expected) << c.name;
    }
}

TEST(AssembleTranslation, PiecesOfALongLineComeBackJoinedByOneSpace) {
    // Thirteen sentences that each take 100 characters of the line: two pieces.
    std::string line;
    for (int i = 0; i < 13; ++i) {
        if (i > 0) line += ' ';
        line += std::string(49, 'x') + ' ' + std::string(48, 'y') + '.';
    }
    const SegmentedText split = split_into_segments("Tiêu đề\n  " + line + "  \nnext");
    ASSERT_EQ(split.segments.size(), 4u);  // the title, two pieces and the next line
    // The title, both pieces and next come to 7 + 699 + 599 + 4 = 1,309 code points plus 8 for
    // each of the 4 segments, 1,341 in all, which fits one batch.
    const auto batches = make_batches(split.segments);
    ASSERT_EQ(batches, (std::vector<Batch>{{0, 1, 2, 3}}));
    EXPECT_TRUE(
        batch_message(batches[0], split.segments, kTags).starts_with("[#0] Tiêu đề\n[#1] xxx"));
    TranslationMap map;
    merge_answer(map, batches[0], "[#0] Title\n[#1] First half.\n[#2] Second half.\n[#3] Next.",
                 kTags);
    // The pieces of a line are joined by the second piece's joiner, one space, and the line's
    // indentation and trailing blanks are put back around them.
    EXPECT_EQ(assemble_translation(split.lines, split.segments, map, std::nullopt, kTags),
              "Title\n  First half. Second half.  \nNext.");

    // The second piece still missing stops the line after the first one.
    const TranslationMap partial{{0, "Title"}, {1, "First half."}};
    EXPECT_EQ(assemble_translation(split.lines, split.segments, partial, std::nullopt, kTags),
              "Title\n  First half.  ");
}

// The fallback, tags removed, is shown only when the map yields nothing; in the second call
// segment 0 already shows, so the fallback is ignored.
TEST(AssembleTranslation, FallbackOnlyWhenNothingElseShows) {
    EXPECT_EQ(translate("A\n\nB", {}, "[#0] Bản dịch đang"), "Bản dịch đang");
    EXPECT_EQ(translate("A\nB", {{0, "a"}}, "[#0] a\n[#1] b"), "a");
    // A copied line of spaces counts as something shown.
    EXPECT_EQ(translate("A\n  \nB", {}, "[#0] x"), "  ");
}

// Each ¶ and the blanks beside it become a blank line, e.g. "Two. ¶ Three." gives
// "Two.\n\nThree."; lines without a mark keep their blanks, as the indented first line and the
// last line show.
TEST(ExpandParagraphMarks, MarksBecomeBlankLines) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"One. Two. ¶ Three.", "One. Two.\n\nThree."},
        {"  indented\nA ¶B¶  C  \nlast  ", "  indented\nA\n\nB\n\nC\nlast  "},
        {"Ends with a mark ¶", "Ends with a mark\n\n"},
        {"¶", "\n\n"},
        {"no marks", "no marks"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(expand_paragraph_marks(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace kivo::translate
