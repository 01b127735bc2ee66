// Turning a selection into numbered segments (one per line, long lines cut into pieces), grouping
// the segments into batches and writing each batch as one tagged message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "translate/tags.hpp"

namespace kivo::translate {

// One line of the trimmed selection exactly as it was, leading and trailing spaces included.
struct SourceLine {
    std::string text;

    bool operator==(const SourceLine&) const = default;
};

// The unit that carries one tag. Its number is its index in the segment list.
struct Segment {
    std::string text;    // the line trimmed of spaces and tabs, or one piece of a long line
    std::string joiner;  // empty for a line's first piece, " " for each further piece
    std::size_t line = 0;

    bool operator==(const Segment&) const = default;
};

struct SegmentedText {
    std::vector<SourceLine> lines;
    std::vector<Segment> segments;
};

// Segment numbers sent together in one message, in order.
using Batch = std::vector<std::uint64_t>;

inline constexpr std::size_t kMaxSegmentLength = 1200;  // code points
inline constexpr std::size_t kPreferredCut = 600;       // cut after a sentence past this
inline constexpr std::size_t kMaxBatchLength = 1800;    // code points, plus 8 per segment

// Trims the selection of white space and splits it at line feeds; a carriage return before a line
// feed stays part of its line.
SegmentedText split_into_segments(std::string_view selection);

std::vector<Batch> make_batches(const std::vector<Segment>& segments);

// One line per segment: tag, space, text; joined by line feeds. Numbers without a segment are
// skipped.
std::string batch_message(const Batch& batch, const std::vector<Segment>& segments,
                          const TagStyle& style);

}  // namespace kivo::translate
