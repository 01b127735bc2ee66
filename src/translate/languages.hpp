// The translation target languages: the program's language table, seen from the translation code.
#pragma once

#include "core/tables.hpp"

namespace kivo::translate {

using kivo::find_language;
using kivo::Language;

}  // namespace kivo::translate
