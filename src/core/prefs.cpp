#include "core/prefs.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "kit/utf8.hpp"
#include "platform/data_file.hpp"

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
    return p;
}

std::optional<Prefs> decode_prefs_text(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // The JSON reader would skip a byte order mark; the file format has none.
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto value = parse_without_duplicates(text);
    if (!value) return std::nullopt;
    return decode_prefs(*value);
}

std::string encode_prefs(const Prefs& prefs) {
    nlohmann::ordered_json obj;
    obj["stt_language"] = prefs.stt_language;
    obj["voice"] = prefs.voice;
    obj["translate_target"] = prefs.translate_target;
    obj["insert_mode"] = insert_mode_name(prefs.insert_mode);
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
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    const std::string text = encode_prefs(prefs);
    auto tmp = file;
    tmp += ".tmp-" + std::to_string(::getpid());

    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        std::filesystem::rename(tmp, file, ec);
        ok = !ec;
    }
    if (!ok) std::filesystem::remove(tmp, ec);
    return ok;
}

}  // namespace kivo
