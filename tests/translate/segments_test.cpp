// Segments, batches and batch messages.
#include "translate/segments.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

// Concatenates piece the given number of times; zero times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// 1,300 characters: thirteen sentences that each take 100 characters of the line (99 and the
// space after them; the last one has 100 letters and marks).
std::string thirteen_sentences() {
    std::string out;
    for (int i = 0; i < 13; ++i) {
        if (i > 0) out += ' ';
        const char letter = static_cast<char>('a' + i);
        // Nine ten-letter words with single spaces make 98 characters and the full stop 99; the
        // thirteenth sentence's first word has 11 letters, so the last sentence, with no space
        // after it, also reaches 100, and 12 * 100 + 100 = 1,300.
        for (int w = 0; w < 9; ++w) {
            if (w > 0) out += ' ';
            out += std::string(i == 12 && w == 0 ? 11 : 10, letter);
        }
        out += '.';
    }
    return out;
}

// The whole selection is trimmed first and then split at \n: lines keep their blanks, segments are
// trimmed, blank lines get no segment, and each segment records its line index.
TEST(SplitIntoSegments, LinesKeepTheirBlanksAndSegmentsAreTrimmed) {
    const SegmentedText split =
        split_into_segments("  \n  Hello\t \r\n\n    indented  \n \t \n last line\n\n");
    ASSERT_EQ(split.lines.size(), 5u);
    EXPECT_EQ(split.lines[0].text, "Hello\t \r");  // the selection is trimmed as a whole first
    EXPECT_EQ(split.lines[1].text, "");
    EXPECT_EQ(split.lines[2].text, "    indented  ");
    EXPECT_EQ(split.lines[3].text, " \t ");
    EXPECT_EQ(split.lines[4].text, " last line");
    const std::vector<Segment> expected{
        {"Hello\t \r", "", 0},  // a carriage return stays with its line
        {"indented", "", 2},
        {"last line", "", 4},
    };
    EXPECT_EQ(split.segments, expected);
}

TEST(SplitIntoSegments, EmptySelectionHasNoSegments) {
    // Only blanks and line breaks: trimming leaves nothing, so there are no segments and no
    // batches.
    const SegmentedText split = split_into_segments(" \n\t ");
    EXPECT_TRUE(split.segments.empty());
    EXPECT_TRUE(make_batches(split.segments).empty());
}

TEST(SplitIntoSegments, LongLineIsCutAfterTheSentencePast600Characters) {
    const std::string line = thirteen_sentences();
    ASSERT_EQ(line.size(), 1300u);
    const SegmentedText split = split_into_segments("Title\n" + line);
    ASSERT_EQ(split.segments.size(), 3u);
    // Six sentences make 599 characters, the seventh takes the piece past 600.
    EXPECT_EQ(split.segments[1].text, line.substr(0, 699));
    EXPECT_EQ(split.segments[1].joiner, "");
    EXPECT_EQ(split.segments[2].text, line.substr(700));
    // The first piece starts its line, so its joiner is empty; the next piece is joined back with
    // one space.
    EXPECT_EQ(split.segments[2].joiner, " ");
    EXPECT_EQ(split.segments[1].line, 1u);
    EXPECT_EQ(split.segments[2].line, 1u);
}

TEST(SplitIntoSegments, EverySentencePast600CharactersClosesAPiece) {
    // With 100 characters before each separating space, every piece after the first sentence
    // that reaches 601 characters is closed: 6 + 6 + 1 sentences.
    std::string line;
    for (int i = 0; i < 13; ++i) {
        if (i > 0) line += ' ';
        line += std::string(50, 'x') + ' ' + std::string(48, 'y') + '.';
    }
    const auto segments = split_into_segments(line).segments;
    ASSERT_EQ(segments.size(), 3u);
    // Six sentences make 6 * 100 + 5 spaces = 605 characters, the first end past 600; the
    // thirteenth is left alone as a last piece of 100.
    EXPECT_EQ(segments[0].text.size(), 605u);
    EXPECT_EQ(segments[1].text.size(), 605u);
    EXPECT_EQ(segments[2].text.size(), 100u);
}

TEST(SplitIntoSegments, LineLengthsCountCodePoints) {
    // 1,200 three-byte characters are one line-sized segment, not three.
    const std::string exactly = repeat("ệ", 1200);
    ASSERT_EQ(split_into_segments(exactly).segments.size(), 1u);

    // 1,300 characters of Vietnamese words with no sentence end: cut by length alone.
    const std::string line = repeat("tiếng ", 216) + "việt";  // 1,300 characters
    ASSERT_EQ(code_points(line), 1300u);
    const auto segments = split_into_segments(line).segments;
    ASSERT_EQ(segments.size(), 2u);
    // With no sentence end the cut falls at a space, at most kMaxSegmentLength and above 1,190
    // code points, and putting the dropped space back rebuilds the line.
    EXPECT_LE(code_points(segments[0].text), kMaxSegmentLength);
    EXPECT_GT(code_points(segments[0].text), 1190u);
    EXPECT_EQ(segments[0].text + " " + segments[1].text, line);
}

// A word longer than the limit has no space to cut at, so it becomes one oversized segment, and
// the words around it get segments of their own.
TEST(SplitIntoSegments, SingleHugeWordStaysWhole) {
    const std::string word(1500, 'x');
    const auto segments = split_into_segments("short " + word + " tail").segments;
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[0].text, "short");
    EXPECT_EQ(segments[1].text, word);
    EXPECT_EQ(segments[2].text, "tail");
}

// The row names show the count: 896 + 8 + 896 = 1,800 fits in one batch, 897 + 8 + 896 = 1,801
// does not; an oversized segment gets a batch of its own and does not pull its neighbours in.
TEST(MakeBatches, RunningTotalWithEightPerSegment) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::vector<Batch> expected;
    } cases[] = {
        {"three lines of 900", {900, 900, 900}, {{0}, {1}, {2}}},
        {"896 + 8 + 896 fits", {896, 896}, {{0, 1}}},
        {"897 + 8 + 896 does not", {897, 896}, {{0}, {1}}},
        {"oversized segment alone", {10, 2000, 10}, {{0}, {1}, {2}}},
        {"many small", {100, 100, 100}, {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        std::vector<Segment> segments;
        for (std::size_t i = 0; i < c.lengths.size(); ++i) {
            // đ is one code point but two bytes, so these lengths count code points.
            segments.push_back({repeat("đ", c.lengths[i]), "", i});
        }
        EXPECT_EQ(make_batches(segments), c.expected) << c.name;
    }
}

TEST(BatchMessage, OneTaggedLinePerSegment) {
    const std::vector<Segment> segments{{"A", "", 0}, {"B b", "", 1}, {"C", " ", 1}};
    // The tag carries the segment's index, not its line, the joiner is not sent, and the index 9
    // past the list is skipped.
    EXPECT_EQ(batch_message({1, 2}, segments, TagStyle{"⟦", "⟧"}), "⟦1⟧ B b\n⟦2⟧ C");
    EXPECT_EQ(batch_message({0}, segments, TagStyle{"[#", "]"}), "[#0] A");
    EXPECT_EQ(batch_message({0, 9}, segments, TagStyle{"[#", "]"}), "[#0] A");
}

}  // namespace
}  // namespace kivo::translate
