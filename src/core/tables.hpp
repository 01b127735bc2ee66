// The fixed choices offered to the user: voices, languages and dictation language codes.
#pragma once

#include <array>
#include <string_view>

namespace kivo {

struct Voice {
    std::string_view id;
    std::string_view name;
};

struct Language {
    std::string_view code;
    std::string_view english_name;  // used in the translation instructions
    std::string_view native_name;   // what the user sees
};

inline constexpr std::array<Voice, 4> VOICES{{
    {"eve", "Eve"},
    {"ara", "Ara"},
    {"leo", "Leo"},
    {"rex", "Rex"},
}};

// The Chinese names use the full-width parentheses U+FF08 and U+FF09.
inline constexpr std::array<Language, 12> LANGUAGES{{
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

// Dictation accepts exactly these codes. Vietnamese is absent: "en" also transcribes it.
inline constexpr std::array<std::string_view, 21> STT_LANGS{
    "en", "en-IN", "en-GB", "zh-CN", "yue",   "fr", "fr-CA", "de",     "de-AT", "hi", "it",
    "ja", "ko",    "pt",    "pt-BR", "pt-PT", "ru", "es",    "es-419", "tr",    "uk"};

// The row whose code is exactly `code`, or null.
inline const Language* find_language(std::string_view code) {
    for (const auto& l : LANGUAGES)
        if (l.code == code) return &l;
    return nullptr;
}

}  // namespace kivo
