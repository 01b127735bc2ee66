// Segments, batches and batch messages.
#include "translate/segments.hpp"

#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

// The last character is decoded backwards from the end, so a multi-byte full-width mark such as
// '。' is compared as one code point. An empty piece never ends a sentence.
bool ends_sentence(std::string_view piece) {
    if (piece.empty()) return false;
    const char32_t last = decode_before(piece, piece.size()).code_point;
    return last == U'.' || last == U'!' || last == U'?' || last == U'。' || last == U'！' ||
           last == U'？';
}

// Cuts a long line at spaces into pieces of about kMaxSegmentLength code points (the space that
// joins a word is not counted, so a piece may hold one more), preferring to close a piece after a
// sentence once it is past kPreferredCut. A single longer word stays whole.
std::vector<std::string> cut_long_line(std::string_view text) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t piece_length = 0;
    std::size_t pos = 0;
    for (;;) {
        // Two spaces in a row yield an empty word. Inside a piece it still adds its joining space,
        // so runs of spaces survive there.
        const std::size_t space = text.find(' ', pos);
        const std::string_view word = text.substr(
            pos, space == std::string_view::npos ? std::string_view::npos : space - pos);
        const std::size_t word_length = code_points(word);
        // A piece closes in one of two cases: it is past kPreferredCut and ends a sentence, or the
        // next word would push it over kMaxSegmentLength. For example, 1195 + 10 = 1205 > 1200
        // closes it. An empty piece is never closed, so an overlong word becomes a piece on its
        // own.
        if (!piece.empty() && ((piece_length > kPreferredCut && ends_sentence(piece)) ||
                               piece_length + word_length > kMaxSegmentLength)) {
            pieces.push_back(std::move(piece));
            // The space before the word is dropped at a cut. Segment::joiner puts it back when
            // pieces are joined.
            piece.assign(word);
            piece_length = word_length;
        } else {
            if (!piece.empty()) {
                piece += ' ';
                ++piece_length;
            }
            piece.append(word);
            piece_length += word_length;
        }
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }
    if (!piece.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

// A line of only spaces and tabs adds no segment, yet it still has its SourceLine. Each piece
// after a line's first gets " " as joiner, and all pieces carry the same line number.
void add_segments(std::string_view line, std::size_t number, std::vector<Segment>& segments) {
    const std::string_view text = trim_spaces_tabs(line);
    if (text.empty()) return;
    if (code_points(text) <= kMaxSegmentLength) {
        segments.push_back({std::string(text), "", number});
        return;
    }
    bool first = true;
    for (std::string& piece : cut_long_line(text)) {
        segments.push_back({std::move(piece), first ? "" : " ", number});
        first = false;
    }
}

}  // namespace

// The selection is trimmed before splitting, so blank lines at either end vanish. Inner lines are
// kept untrimmed.
SegmentedText split_into_segments(std::string_view selection) {
    const std::string_view trimmed = trim_white_space(selection);
    SegmentedText out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = trimmed.find('\n', start);
        const std::string_view line = trimmed.substr(
            start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        // The index is taken before the push, so it equals the new SourceLine's position, which
        // add_segments stores in each segment.
        const std::size_t number = out.lines.size();
        out.lines.push_back({std::string(line)});
        add_segments(line, number, out.segments);
        if (feed == std::string_view::npos) break;
        start = feed + 1;
    }
    return out;
}

// A batch is closed when the segments so far, each counted as length + 8, plus the new segment's
// bare length, exceed kMaxBatchLength. For example, with 900-code-point segments: 908 + 900 = 1808
// > 1800, so each batch holds one. A batch is never empty.
std::vector<Batch> make_batches(const std::vector<Segment>& segments) {
    std::vector<Batch> batches;
    Batch current;
    std::size_t total = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t length = code_points(segments[i].text);
        if (!current.empty() && total + length > kMaxBatchLength) {
            batches.push_back(std::move(current));
            current.clear();
            total = 0;
        }
        current.push_back(i);
        total += length + 8;  // room for the tag and its line
    }
    if (!current.empty()) batches.push_back(std::move(current));
    return batches;
}

std::string batch_message(const Batch& batch, const std::vector<Segment>& segments,
                          const TagStyle& style) {
    std::string out;
    // A number is written only if it has a segment. The line feed goes only between written lines,
    // so skipping the first number leaves no leading feed.
    for (const std::uint64_t number : batch) {
        if (number >= segments.size()) continue;
        if (!out.empty()) out += '\n';
        out += make_tag(style, number);
        out += ' ';
        out += segments[number].text;
    }
    return out;
}

}  // namespace kivo::translate
