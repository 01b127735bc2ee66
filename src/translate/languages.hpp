// The translation target languages: the program's language table, seen from the translation code.
#pragma once

#include <span>
#include <string_view>

#include "lib/tables.hpp"

namespace kivo::translate {

using kivo::Language;

std::span<const Language> languages();

// The row whose code is exactly `code`, or null.
const Language* find_language(std::string_view code);

}  // namespace kivo::translate
