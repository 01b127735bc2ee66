/*
 * Exposes the LANGUAGES table as a span and finds an entry by code: the first match, or null.
 */
#include "translate/languages.hpp"

namespace kivo::translate {

std::span<const Language> languages() { return kivo::LANGUAGES; }

const Language* find_language(std::string_view code) {
    for (const auto& l : kivo::LANGUAGES)
        if (l.code == code) return &l;
    return nullptr;
}

}  // namespace kivo::translate
