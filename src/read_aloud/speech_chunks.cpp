// Chunking of read-aloud text.
#include "read_aloud/speech_chunks.hpp"

#include "kit/utf8.hpp"

namespace kivo::read_aloud {
namespace {

bool is_sentence_end(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'…' || c == U'\n' || c == U'。';
}

// Non-empty lines, each trimmed, joined by line feeds; carriage returns are dropped first.
std::u32string normalize_lines(std::string_view text) {
    std::u32string all = to_u32(text);
    std::erase(all, U'\r');
    std::u32string out;
    const std::u32string_view view = all;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = view.find(U'\n', start);
        const std::u32string_view line = trim_white_space(view.substr(
            start, feed == std::u32string_view::npos ? std::u32string_view::npos : feed - start));
        if (!line.empty()) {
            if (!out.empty()) out += U'\n';
            out += line;
        }
        if (feed == std::u32string_view::npos) break;
        start = feed + 1;
    }
    return out;
}

// Where the chunk that starts `rest` ends: after the last sentence end, else before the last
// space, if that lies past a third of the limit; else at the limit itself.
std::size_t cut_position(std::u32string_view rest, std::size_t limit) {
    const std::size_t floor = limit / 3;
    for (std::size_t i = limit; i-- > 0;) {
        if (is_sentence_end(rest[i])) {
            if (i > floor) return i + 1;
            break;
        }
    }
    const std::size_t space = rest.substr(0, limit).rfind(U' ');
    if (space != std::u32string_view::npos && space > floor) return space;
    return limit;
}

}  // namespace

std::vector<std::string> split_for_speech(std::string_view text) {
    std::u32string normalized = normalize_lines(text);
    if (normalized.size() > kMaxSpeechLength) normalized.resize(kMaxSpeechLength);

    std::vector<std::string> chunks;
    std::u32string_view rest = normalized;
    std::size_t limit = kFirstChunkLimit;
    while (!rest.empty()) {
        const std::size_t cut = rest.size() <= limit ? rest.size() : cut_position(rest, limit);
        const std::u32string_view chunk = trim_white_space(rest.substr(0, cut));
        if (!chunk.empty()) chunks.push_back(to_utf8(chunk));
        rest = trim_leading_white_space(rest.substr(cut));
        limit = kChunkLimit;
    }
    return chunks;
}

}  // namespace kivo::read_aloud
