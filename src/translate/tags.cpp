// Tag styles, finding tags and removing them.
#include "translate/tags.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

const std::array<TagStyle, 5> kStyles{{
    {"[#", "]"},
    {"⟦", "⟧"},
    {"⟪", "⟫"},
    {"〔#", "〕"},
    {"{{#", "}}"},
}};

constexpr std::string_view kLastResortOpen = "⟦";
constexpr std::string_view kLastResortClose = "⟧";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

TagStyle choose_tag_style(std::string_view trimmed_selection) {
    for (const TagStyle& style : kStyles) {
        if (trimmed_selection.find(style.open) == std::string_view::npos) return style;
    }
    // "⟦" plus k hashes occurs exactly when some "⟦" is followed by k or more hashes, so one more
    // hash than the longest such run is the shortest marker that does not occur.
    std::size_t longest = 0;
    for (std::size_t at = trimmed_selection.find(kLastResortOpen); at != std::string_view::npos;
         at = trimmed_selection.find(kLastResortOpen, at + kLastResortOpen.size())) {
        std::size_t run = 0;
        for (std::size_t i = at + kLastResortOpen.size();
             i < trimmed_selection.size() && trimmed_selection[i] == '#'; ++i) {
            ++run;
        }
        if (run > longest) longest = run;
    }
    TagStyle style{std::string(kLastResortOpen), std::string(kLastResortClose)};
    style.open.append(longest + 1, '#');
    return style;
}

std::string make_tag(const TagStyle& style, std::uint64_t number) {
    return style.open + std::to_string(number) + style.close;
}

std::vector<TagMatch> find_tags(std::string_view text, const TagStyle& style) {
    std::vector<TagMatch> tags;
    if (style.open.empty()) return tags;  // an empty marker would match everywhere
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t at = text.find(style.open); at != std::string_view::npos;
         at = text.find(style.open, at + style.open.size())) {
        const std::size_t digits = at + style.open.size();
        std::size_t i = digits;
        std::uint64_t number = 0;
        for (; i < text.size() && is_digit(text[i]); ++i) {
            const auto d = static_cast<std::uint64_t>(text[i] - '0');
            number = number > (kMax - d) / 10 ? kMax : number * 10 + d;
        }
        if (i == digits || text.substr(i).substr(0, style.close.size()) != style.close) continue;
        tags.push_back({at, i + style.close.size(), number});
    }
    return tags;
}

std::string strip_tags(std::string_view text, const TagStyle& style) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const TagMatch& tag : find_tags(text, style)) {
        if (tag.begin < copied) continue;  // overlapping match: its start is already gone
        out.append(text.substr(copied, tag.begin - copied));
        copied = tag.end;
        if (copied < text.size() && (text[copied] == ' ' || text[copied] == '\t')) ++copied;
    }
    out.append(text.substr(copied));
    return std::string(trim_white_space(out));
}

std::string_view without_partial_tag(std::string_view text, const TagStyle& style) {
    if (style.open.empty()) return text;
    // The whole opening marker, digits, and then nothing or, after at least one digit, the start
    // of the closing marker. Neither digits nor a closing marker's start contain an opening
    // marker, so its last occurrence is the only candidate.
    if (const std::size_t at = text.rfind(style.open); at != std::string_view::npos) {
        const std::size_t digits = at + style.open.size();
        std::size_t end = digits;
        while (end < text.size() && is_digit(text[end])) ++end;
        const std::string_view rest = text.substr(end);
        if (rest.empty() || (end > digits && rest.size() < style.close.size() &&
                             std::string_view(style.close).starts_with(rest))) {
            return text.substr(0, at);
        }
    }
    // The start of the opening marker, down to the first byte of a character cut in two.
    for (std::size_t k = std::min(text.size(), style.open.size() - 1); k > 0; --k) {
        if (text.ends_with(std::string_view(style.open).substr(0, k)))
            return text.substr(0, text.size() - k);
    }
    return text;
}

}  // namespace kivo::translate
