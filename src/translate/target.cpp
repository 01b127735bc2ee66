// Vietnamese detection and the choice of the translation target.
#include "translate/target.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <string>

#include "kit/utf8.hpp"

namespace kivo::translate {
namespace {

constexpr std::size_t kDetectPrefix = 2000;

// The 55 lower-case letters that only Vietnamese uses among the languages we meet.
constexpr std::u32string_view kVietnameseLetters =
    U"ăâđêôơưàảãạằẳẵặầẩẫậèẻẽẹềểễệìỉĩịòỏõọồổỗộờởỡợùủũụừửữựỳỷỹỵ";

// UTF-16 of the first kDetectPrefix code points, the form ICU's case mapping works on.
std::u16string utf16_prefix(std::string_view text) {
    std::u16string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < kDetectPrefix; ++count) {
        const DecodedChar d = decode_at(text, i);
        i += d.length;
        if (d.code_point < 0x10000) {
            out += static_cast<char16_t>(d.code_point);
        } else {
            out += static_cast<char16_t>(U16_LEAD(d.code_point));
            out += static_cast<char16_t>(U16_TRAIL(d.code_point));
        }
    }
    return out;
}

// Full lower-case mapping in the root locale. Lower-casing the prefix as one string gives the
// same characters as mapping each one alone, apart from final sigma, which is a letter either way.
std::u16string to_lower(const std::u16string& text) {
    std::u16string out(text.size() * 3 + 8, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t length =
            u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                         reinterpret_cast<const UChar*>(text.data()),
                         static_cast<int32_t>(text.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length) + 1, u'\0');
            continue;
        }
        if (U_FAILURE(status)) return text;
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return text;
}

}  // namespace

bool looks_vietnamese(std::string_view text) {
    const std::u16string lower = to_lower(utf16_prefix(text));
    std::size_t letters = 0;
    std::size_t vietnamese = 0;
    for (std::size_t i = 0; i < lower.size();) {
        char32_t c = lower[i++];
        if (U16_IS_LEAD(c) && i < lower.size() && U16_IS_TRAIL(lower[i])) {
            c = U16_GET_SUPPLEMENTARY(c, lower[i]);
            ++i;
        }
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
            ++letters;
        } else if (c >= 0xAA && u_isUAlphabetic(static_cast<UChar32>(c))) {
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
