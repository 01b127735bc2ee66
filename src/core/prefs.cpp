#include "core/prefs.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "kit/utf8.hpp"
#include "platform/data_file.hpp"
#include "platform/durable_file.hpp"

namespace kivo {

namespace {

using json = nlohmann::json;

// Parses one JSON value, refusing any object that names a member twice.
std::optional<json> parse_without_duplicates(std::string_view text) {
    std::vector<std::set<std::string>> seen;  // member names of each open object
    bool duplicate = false;
    auto cb = [&](int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case json::parse_event_t::key:
                if (!seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
                    duplicate = true;
                break;
            default:
                break;
        }
        return true;
    };
    json value = json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
}

// Length of the JSON number at the start of `text` (RFC 8259 grammar), or 0 when there is none.
std::size_t number_length(std::string_view text) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        return i - start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0')
        ++i;
    else if (digits() == 0)
        return 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (digits() == 0) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return 0;
    }
    return i;
}

// No member of the file is a number, so a number's value never matters: a number is read as 0.
// The JSON reader refuses a number too large for a double, which must not fail the whole file
// when it sits in a member that is ignored. Anything that is not a well-formed number is left
// for the reader to refuse.
std::string numbers_as_zero(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {  // a string, copied whole; a backslash escapes the next character
            const std::size_t start = i++;
            while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, text.size());
            out.append(text.substr(start, i - start));
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t run = i;
            while (run < text.size() &&
                   std::string_view("0123456789+-.eE").find(text[run]) != std::string_view::npos)
                ++run;
            const std::string_view token = text.substr(i, run - i);
            out.append(number_length(token) == token.size() ? std::string_view("0") : token);
            i = run;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

bool take_text(const json& obj, const char* name, std::string& out) {
    auto it = obj.find(name);
    if (it == obj.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::string_view insert_mode_name(InsertMode mode) {
    return mode == InsertMode::Paste ? "paste" : "type";
}

std::optional<Prefs> decode_prefs(const json& value) {
    if (!value.is_object()) return std::nullopt;
    Prefs p;
    if (!take_text(value, "stt_language", p.stt_language) || !take_text(value, "voice", p.voice) ||
        !take_text(value, "translate_target", p.translate_target))
        return std::nullopt;
    if (auto it = value.find("insert_mode"); it != value.end()) {
        if (!it->is_string()) return std::nullopt;
        const auto& mode = it->get_ref<const std::string&>();
        if (mode == "type")
            p.insert_mode = InsertMode::Type;
        else if (mode == "paste")
            p.insert_mode = InsertMode::Paste;
        else
            return std::nullopt;
    }
    // Files written before this member existed lack it: the default, on.
    if (auto it = value.find("remember_recent"); it != value.end()) {
        if (!it->is_boolean()) return std::nullopt;
        p.remember_recent = it->get<bool>();
    }
    return p;
}

std::optional<Prefs> decode_prefs_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // The JSON reader would skip a byte order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The reader also takes a NUL byte for the end of the text, ignoring all after it. JSON has
    // no place for a raw NUL (inside a string it must be escaped): the text is not valid.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    auto value = parse_without_duplicates(numbers_as_zero(text));
    if (!value) return std::nullopt;
    return decode_prefs(*value);
}

std::string encode_prefs(const Prefs& prefs) {
    nlohmann::ordered_json obj;
    obj["stt_language"] = prefs.stt_language;
    obj["voice"] = prefs.voice;
    obj["translate_target"] = prefs.translate_target;
    obj["insert_mode"] = insert_mode_name(prefs.insert_mode);
    obj["remember_recent"] = prefs.remember_recent;
    // Replacement, not an exception, should a value ever hold invalid UTF-8.
    return obj.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Prefs load_prefs_from(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Prefs{};
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return Prefs{};
    return decode_prefs_text(buf.str()).value_or(Prefs{});
}

Prefs load_prefs() {
    auto path = data_file("prefs.json");
    if (!path) return Prefs{};
    return load_prefs_from(*path);
}

bool write_prefs_file(const std::filesystem::path& file, const Prefs& prefs) {
    return platform::replace_file_durably(file, encode_prefs(prefs));
}

}  // namespace kivo
