// Parsing tagged answers, merging them, assembling the translation and expanding paragraph marks.
#include "translate/answer.hpp"

#include <algorithm>

#include "kit/utf8.hpp"
#include "translate/instructions.hpp"

namespace kivo::translate {
namespace {

// Returns the run of spaces and tabs that opens the line; on a line made only of blanks
// find_first_not_of gives npos, and the min clamps it so the whole line is returned, e.g. "
// \tfoo" gives "  \t".
std::string_view leading_spaces_tabs(std::string_view line) {
    return line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
}

std::string_view trailing_spaces_tabs(std::string_view line) {
    // On an empty or all-blank line last is npos and the whole line counts as trailing; for "foo
    // " last is 2 and the result is the two spaces.
    const std::size_t last = line.find_last_not_of(" \t");
    return last == std::string_view::npos ? line : line.substr(last + 1);
}

}  // namespace

TranslationMap parse_tagged_answer(std::string_view answer, const Batch& batch,
                                   const TagStyle& style) {
    // A sorted copy serves binary_search only; the batch's own order still decides which segment
    // is front().
    Batch members = batch;
    std::sort(members.begin(), members.end());

    std::vector<TagMatch> kept;
    for (const TagMatch& tag : find_tags(answer, style)) {
        if (!std::binary_search(members.begin(), members.end(), tag.number)) continue;
        // Kept tags must rise strictly: with tags 1, 3, 2, 4 the 2 is dropped, so its text stays
        // inside segment 3's share.
        if (!kept.empty() && tag.number <= kept.back().number) continue;
        kept.push_back(tag);
    }

    TranslationMap map;
    if (!batch.empty()) {
        // With no kept tag the whole answer goes to the batch's first segment; a blank prefix
        // still stores an empty string there.
        const std::string_view before =
            answer.substr(0, kept.empty() ? answer.size() : kept[0].begin);
        if (!before.empty()) map[batch.front()] = std::string(trim_white_space(before));
    }
    for (std::size_t k = 0; k < kept.size(); ++k) {
        // Each kept tag owns the text up to the next kept tag, or to the answer's end.
        const std::size_t end = k + 1 < kept.size() ? kept[k + 1].begin : answer.size();
        const std::string_view owned =
            trim_white_space(answer.substr(kept[k].end, end - kept[k].end));
        if (!owned.empty()) {
            map[kept[k].number] = std::string(owned);
        } else {
            // An empty share records the segment without overwriting a prefix already stored for
            // the first segment.
            map.try_emplace(kept[k].number);
        }
    }
    return map;
}

void merge_answer(TranslationMap& map, const Batch& batch, std::string_view answer,
                  const TagStyle& style) {
    TranslationMap parsed = parse_tagged_answer(answer, batch, style);
    // An empty batch counts as complete, so the fallback branch never calls front() on it.
    const bool complete = std::all_of(batch.begin(), batch.end(),
                                      [&](std::uint64_t n) { return parsed.contains(n); });
    if (complete) {
        for (auto& [number, text] : parsed) map[number] = std::move(text);
        return;
    }
    // Clearing marks every batch segment as present but empty, so assembly continues past them
    // instead of stopping.
    for (const std::uint64_t number : batch) map[number].clear();
    map[batch.front()] = strip_tags(answer, style);
}

std::string assemble_translation(const std::vector<SourceLine>& lines,
                                 const std::vector<Segment>& segments, const TranslationMap& map,
                                 std::optional<std::string_view> fallback, const TagStyle& style) {
    // Segment indexes double as map keys; a segment whose line is out of range is never placed.
    std::vector<std::vector<std::size_t>> by_line(lines.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].line < lines.size()) by_line[segments[i].line].push_back(i);
    }

    std::vector<std::string> output;
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::string_view source = lines[l].text;
        if (by_line[l].empty()) {
            output.emplace_back(source);
            continue;
        }
        std::string text;
        bool stopped = false;
        for (const std::size_t number : by_line[l]) {
            const auto entry = map.find(number);
            // A missing translation ends the line: text gathered before it is still written, but
            // with none the line is left out entirely.
            if (entry == map.end()) {
                stopped = true;
                break;
            }
            if (entry->second.empty()) continue;
            if (!text.empty()) text += segments[number].joiner;
            text += entry->second;
        }
        if (text.empty()) {
            // Only a line whose segments all have empty translations becomes an empty output line.
            if (!stopped) output.emplace_back();
            continue;
        }
        // Keep the source line's indentation, and its trailing blanks unless the translation was
        // broken into several lines.
        std::string line(leading_spaces_tabs(source));
        line += text;
        if (text.find('\n') == std::string::npos) line += trailing_spaces_tabs(source);
        output.push_back(std::move(line));
    }

    std::string result;
    const bool all_empty =
        std::all_of(output.begin(), output.end(), [](const std::string& s) { return s.empty(); });
    // The fallback replaces the result only when every line came out empty, including when there
    // are no lines at all.
    if (fallback && all_empty) {
        result = strip_tags(*fallback, style);
    } else {
        for (std::size_t i = 0; i < output.size(); ++i) {
            if (i > 0) result += '\n';
            result += output[i];
        }
    }
    // Line feeds are trimmed from both ends: "\n\nab\n" gives "ab", and text of only feeds gives
    // an empty string.
    const std::size_t begin = std::min(result.find_first_not_of('\n'), result.size());
    const std::size_t end = result.find_last_not_of('\n');
    return end == std::string::npos ? std::string() : result.substr(begin, end - begin + 1);
}

// Lines without a mark are copied untrimmed. A marked line has each part trimmed and parts joined
// by "\n\n", so "A. ¶ B." becomes "A.\n\nB."; a leading mark leaves an empty first part.
std::string expand_paragraph_marks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        const std::string_view line = text.substr(
            start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        if (line.find(kParagraphMark) == std::string_view::npos) {
            out.append(line);
        } else {
            std::size_t part_start = 0;
            for (;;) {
                const std::size_t mark = line.find(kParagraphMark, part_start);
                const std::string_view part =
                    line.substr(part_start, mark == std::string_view::npos ? std::string_view::npos
                                                                           : mark - part_start);
                out.append(trim_white_space(part));
                if (mark == std::string_view::npos) break;
                out.append("\n\n");
                // The mark is skipped by its byte size, since the search works on UTF-8 bytes.
                part_start = mark + kParagraphMark.size();
            }
        }
        if (feed == std::string_view::npos) break;
        out += '\n';
        start = feed + 1;
    }
    return out;
}

}  // namespace kivo::translate
