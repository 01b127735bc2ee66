// Chunking of read-aloud text.
#include "read_aloud/speech_chunks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kit/utf8.hpp"

namespace kivo::read_aloud {
namespace {

// Words of four letters and a space, with no sentence end.
std::string words(std::size_t length) {
    // Repeats four 'w' and a space up to exactly `length` bytes, then makes the last byte a 'w' so
    // the text never ends on a space; words(10) gives "wwww wwwww".
    std::string out;
    while (out.size() < length) out += (out.size() % 5 == 4) ? ' ' : 'w';
    out.back() = 'w';
    return out;
}

TEST(SplitForSpeech, ShortTextIsOneChunk) {
    const std::string text = words(200);
    EXPECT_EQ(split_for_speech(text), std::vector<std::string>{text});
}

TEST(SplitForSpeech, FirstChunkEndsAfterTheLastSentenceEndInItsWindow) {
    std::string text = words(1000);
    text[150] = '.';
    text[230] = '.';
    const auto chunks = split_for_speech(text);
    ASSERT_EQ(chunks.size(), 2u);
    // The '.' at 230 is the last sentence end inside the 240-character first window, so the first
    // chunk keeps it and ends at 231.
    EXPECT_EQ(chunks[0], text.substr(0, 231));
    EXPECT_EQ(chunks[1], std::string(trim_white_space(text.substr(231))));
}

TEST(SplitForSpeech, EarlySentenceEndFallsBackToTheLastSpace) {
    std::string text = words(1000);
    // 50 is not past 80, a third of 240, so the split falls back to the space at 239.
    text[50] = '!';  // not past 240 / 3
    const auto chunks = split_for_speech(text);
    ASSERT_EQ(chunks.size(), 2u);
    const std::size_t space = text.rfind(' ', 239);
    EXPECT_EQ(chunks[0], text.substr(0, space));
    // The 1 counts the space at 239, which belongs to neither chunk.
    EXPECT_EQ(chunks[0].size() + 1 + chunks[1].size(), text.size());
}

TEST(SplitForSpeech, OneLongWordIsCutAtTheLimit) {
    const std::string word = std::string(80, 'x') + ' ' + std::string(400, 'y');
    const auto chunks = split_for_speech(word);
    ASSERT_EQ(chunks.size(), 2u);
    // 80 is exactly a third of 240, not past it, so the word is cut hard at 240.
    EXPECT_EQ(chunks[0], word.substr(0, 240));  // the space at 80 is not past a third
    EXPECT_EQ(chunks[1], word.substr(240));

    std::string long_word;
    // Each "ế" is 3 bytes, so the 900 bytes split as 240 and 60 code points.
    for (int i = 0; i < 300; ++i) long_word += "ế";  // limits count characters, not bytes
    const auto vietnamese = split_for_speech(long_word);
    ASSERT_EQ(vietnamese.size(), 2u);
    EXPECT_EQ(code_points(vietnamese[0]), 240u);
    EXPECT_EQ(code_points(vietnamese[1]), 60u);
}

TEST(SplitForSpeech, WindowsLineEndsAndBlankLines) {
    const auto chunks =
        split_for_speech("  First line \r\n\r\n\tSecond line\r\n \u3000 \r\n\r\nThird\r\n");
    // CRLF becomes LF, each line is trimmed and lines holding only white space (U+3000 too) are
    // dropped.
    EXPECT_EQ(chunks, std::vector<std::string>{"First line\nSecond line\nThird"});
    EXPECT_TRUE(split_for_speech(" \r\n\t\n").empty());
}

TEST(SplitForSpeech, ReadsAtMost15000Characters) {
    std::string text;
    while (text.size() < 20000) text += "abcdefghi.";
    const auto chunks = split_for_speech(text);
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), i == 0 ? kFirstChunkLimit : kChunkLimit);
        joined += chunks[i];
    }
    // The 24th ten-byte unit ends with '.' at index 239, so the first chunk fills its whole
    // window.
    EXPECT_EQ(chunks[0].size(), 240u);
    EXPECT_EQ(joined, text.substr(0, 15000));
}

}  // namespace
}  // namespace kivo::read_aloud
