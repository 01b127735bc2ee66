// The instructions (system prompt) that make the realtime model a line-by-line translator.
#pragma once

#include <string>
#include <string_view>

#include "translate/languages.hpp"
#include "translate/tags.hpp"

namespace kivo::translate {

// Paragraph mark the model writes between the short paragraphs of a long line.
inline constexpr std::string_view kParagraphMark = "¶";

std::string build_instructions(const Language& target, const TagStyle& style);

}  // namespace kivo::translate
