// The user's preferences and their file prefs.json: decoding, encoding, loading and saving.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kivo {

enum class InsertMode { Type, Paste };

std::string_view insert_mode_name(InsertMode mode);

struct Prefs {
    std::string stt_language = "en";
    std::string voice = "eve";
    std::string translate_target = "auto";
    InsertMode insert_mode = InsertMode::Type;
    // Keep the session's recent dictations and translations in memory (core/recent.hpp).
    bool remember_recent = true;

    bool operator==(const Prefs&) const = default;
};

// For test failure messages.
inline void PrintTo(const Prefs& p, std::ostream* os) {
    *os << "{" << p.stt_language << ", " << p.voice << ", " << p.translate_target << ", "
        << (p.insert_mode == InsertMode::Paste ? "paste" : "type") << ", "
        << (p.remember_recent ? "remember" : "forget") << "}";
}

// Decodes the text of prefs.json. Nothing when the text is not one valid object by the rules:
// a member given twice, a member of the wrong type, an unknown insert mode, text after the object
// or invalid UTF-8. Missing members take their defaults one by one; unknown members are ignored.
std::optional<Prefs> decode_prefs_text(std::string_view text);
// The same rules for an already parsed value (the `prefs` argument of set_prefs).
std::optional<Prefs> decode_prefs(const nlohmann::json& value);

// The exact file text: five members in fixed order, two-space indent, no final line feed.
std::string encode_prefs(const Prefs& prefs);

// Reads prefs.json from the data folder; the defaults on any problem. Never fails.
Prefs load_prefs();
Prefs load_prefs_from(const std::filesystem::path& file);

// Replaces `file` with the encoded record: written to a temporary file in the same folder and
// renamed over the old one, so a crash or a full disk never leaves a truncated file.
// Creates missing folders. False when anything failed (the old file is then untouched).
bool write_prefs_file(const std::filesystem::path& file, const Prefs& prefs);

}  // namespace kivo
