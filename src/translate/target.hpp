// Choosing the translation target: the user's pick, or automatic by whether the text is Vietnamese.
#pragma once

#include <string_view>

#include "translate/languages.hpp"

namespace kivo::translate {

// True when at least 4 percent of the letters among the first 2,000 characters are Vietnamese
// letters with marks (after lower-casing).
bool looks_vietnamese(std::string_view text);

// The language row whose code equals `translate_target`; for anything else ("auto" included)
// English for a Vietnamese selection, Vietnamese otherwise.
const Language& resolve_target(std::string_view translate_target, std::string_view selection);

}  // namespace kivo::translate
