// Small UTF-8 helpers shared by the core.
#pragma once

#include <string_view>

namespace kivo {

// True when `text` is well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace kivo
