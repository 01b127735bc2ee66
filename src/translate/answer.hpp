// Reading the model's tagged answers back into per-segment translations and rebuilding the
// selection's line layout from them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "translate/segments.hpp"
#include "translate/tags.hpp"

namespace kivo::translate {

// Segment number to its translation (possibly empty).
using TranslationMap = std::map<std::uint64_t, std::string>;

// The translations one answer gives for the segments of its batch. Only tags of the batch in
// rising order count; text before the first of them goes to the batch's first segment.
TranslationMap parse_tagged_answer(std::string_view answer, const Batch& batch,
                                   const TagStyle& style);

// Adds a batch's answer to the job's map. An answer that does not cover every segment of the batch
// is kept whole (tags removed) as the first segment's text, so nothing the model said is lost.
void merge_answer(TranslationMap& map, const Batch& batch, std::string_view answer,
                  const TagStyle& style);

// The translations laid out like the source lines: indentation and trailing spaces kept, lines
// without segments copied, lines not translated yet left out. With a fallback answer, a result
// that would be empty is the fallback without its tags.
std::string assemble_translation(const std::vector<SourceLine>& lines,
                                 const std::vector<Segment>& segments, const TranslationMap& map,
                                 std::optional<std::string_view> fallback, const TagStyle& style);

// Each line holding "¶" becomes its parts, trimmed, separated by blank lines.
std::string expand_paragraph_marks(std::string_view text);

}  // namespace kivo::translate
