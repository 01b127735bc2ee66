// Vietnamese detection and the choice of the translation target.
#include "translate/target.hpp"

#include <string>

#include "kit/unicode.hpp"
#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

constexpr std::size_t kDetectPrefix = 2000;

// The 55 lower-case letters that only Vietnamese uses among the languages we meet.
constexpr std::u32string_view kVietnameseLetters =
    U"ăâđêôơưàảãạằẳẵặầẩẫậèẻẽẹềểễệìỉĩịòỏõọồổỗộờởỡợùủũụừửữựỳỷỹỵ";

// The full lower-case form of the first kDetectPrefix code points. Mapping each character alone
// gives what mapping the whole text would, apart from final sigma, which is a letter either way.
std::u32string lower_prefix(std::string_view text) {
    std::u32string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < kDetectPrefix; ++count) {
        const DecodedChar d = decode_at(text, i);
        i += d.length;
        append_lower(out, d.code_point);
    }
    return out;
}

}  // namespace

bool looks_vietnamese(std::string_view text) {
    std::size_t letters = 0;
    std::size_t vietnamese = 0;
    for (const char32_t c : lower_prefix(text)) {
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
            ++letters;
        } else if (c >= 0xAA && is_alphabetic(c)) {
            ++letters;
            if (kVietnameseLetters.find(c) != std::u32string_view::npos) ++vietnamese;
        }
    }
    return letters != 0 && vietnamese * 100 / letters > 3;
}

const Language& resolve_target(std::string_view translate_target, std::string_view selection) {
    if (const Language* chosen = find_language(translate_target)) return *chosen;
    return *find_language(looks_vietnamese(selection) ? "en" : "vi");
}

}  // namespace kivo::translate
