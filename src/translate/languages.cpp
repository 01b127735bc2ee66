// The fixed table of translation target languages.
#include "translate/languages.hpp"

#include <array>

namespace kivo::translate {
namespace {

// The Chinese native names use the full-width parentheses U+FF08 and U+FF09.
constexpr std::array<Language, 12> kLanguages{{
    {"vi", "Vietnamese", "Tiếng Việt"},
    {"en", "English", "English"},
    {"zh-Hans", "Simplified Chinese", "中文（简体）"},
    {"zh-Hant", "Traditional Chinese", "中文（繁體）"},
    {"ja", "Japanese", "日本語"},
    {"ko", "Korean", "한국어"},
    {"th", "Thai", "ไทย"},
    {"id", "Indonesian", "Bahasa Indonesia"},
    {"fr", "French", "Français"},
    {"de", "German", "Deutsch"},
    {"es", "Spanish", "Español"},
    {"ru", "Russian", "Русский"},
}};

}  // namespace

std::span<const Language> languages() {
    return kLanguages;
}

const Language* find_language(std::string_view code) {
    for (const Language& row : kLanguages) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

}  // namespace kivo::translate
