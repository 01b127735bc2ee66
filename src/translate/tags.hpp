// Segment tags: the marker style that cannot collide with the selection, finding tags in a model
// answer and removing them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::translate {

// A tag is `open`, a decimal number and `close`, e.g. "[#0]".
struct TagStyle {
    std::string open;
    std::string close;

    bool operator==(const TagStyle&) const = default;
};

// The first of "[#", "⟦", "⟪", "〔#", "{{#" whose opening marker does not occur in the (trimmed)
// selection; if all occur, "⟦" with as few "#" as make it absent, closed by "⟧".
TagStyle choose_tag_style(std::string_view trimmed_selection);

// "[#" + number + "]" in the given style.
std::string make_tag(const TagStyle& style, std::uint64_t number);

struct TagMatch {
    std::size_t begin;     // byte offset of the opening marker
    std::size_t end;       // byte offset just after the closing marker
    std::uint64_t number;  // saturates at the largest 64-bit value
};

// Every tag of the style, left to right. The search resumes right after each opening marker.
std::vector<TagMatch> find_tags(std::string_view text, const TagStyle& style);

// The text with every tag (and one space or tab right after it) removed, trimmed of white space.
std::string strip_tags(std::string_view text, const TagStyle& style);

// The text without a tag that its end cuts in two ("[#", "[#1", "{{#1}" or a part of a marker's
// first character): an answer that is still streaming may complete it on its next piece. Text that
// can no longer become a tag ("[#x", "[#]") is kept.
std::string_view without_partial_tag(std::string_view text, const TagStyle& style);

}  // namespace kivo::translate
