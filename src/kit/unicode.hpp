// The Unicode character properties the text rules need, from tables generated at build time out of
// the Unicode Character Database: the same answers on every platform, with no Unicode library to
// load at run time.
#pragma once

#include <string>

namespace kivo {

// The White_Space property.
bool is_white_space(char32_t c);
// The Alphabetic property.
bool is_alphabetic(char32_t c);
// Appends the full lower-case mapping of `c` without context or language (one to three code
// points; `c` itself when it has none).
void append_lower(std::u32string& out, char32_t c);

}  // namespace kivo
