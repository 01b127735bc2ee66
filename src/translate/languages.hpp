// The translation target languages offered to the user: code, English name (for the model's
// instructions) and native name (what the user sees), in the order the settings page lists them.
#pragma once

#include <span>
#include <string_view>

namespace kivo::translate {

struct Language {
    std::string_view code;
    std::string_view english_name;
    std::string_view native_name;
};

std::span<const Language> languages();

// The row whose code is exactly `code`, or null.
const Language* find_language(std::string_view code);

}  // namespace kivo::translate
