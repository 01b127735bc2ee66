// Fuzz target for translation text preparation: arbitrary selections and model answers through
// segments, batches, messages, answer parsing, merging, assembly, tag removal, paragraph marks and
// read-aloud chunking. Besides crashes and undefined behaviour it checks the invariants the
// translate job relies on.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kit/utf8.hpp"
#include "read_aloud/speech_chunks.hpp"
#include "translate/answer.hpp"
#include "translate/segments.hpp"
#include "translate/tags.hpp"
#include "translate/target.hpp"

using namespace kivo::translate;
using namespace kivo;
using namespace kivo::read_aloud;

namespace {

// Prints which rule failed before aborting, so the crash log names the invariant.
void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Lets two texts be compared while ignoring only where spaces fall; tabs and every other character
// still count.
std::string without_spaces(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') out += c;
    }
    return out;
}

// Always returns at least one piece: "" gives {""}, and "a\n" gives {"a", ""}, so a trailing line
// feed adds an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t feed = text.find('\n', start);
        // When no line feed is left, substr with npos takes the rest of the text.
        lines.push_back(text.substr(start, feed == std::string_view::npos ? feed : feed - start));
        if (feed == std::string_view::npos) return lines;
        start = feed + 1;
    }
}

// Counts matches without overlap by resuming after each one, so "aaa" holds "aa" once.
std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

bool is_trimmed(std::string_view text) {
    return trim_white_space(text).size() == text.size();
}

void check_speech(std::string_view text) {
    const auto chunks = split_for_speech(text);
    std::size_t total = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // Lengths are in code points, not bytes, and the first chunk has its own limit.
        const std::size_t length = code_points(chunks[i]);
        require(length > 0, "speech chunk empty");
        require(length <= (i == 0 ? kFirstChunkLimit : kChunkLimit), "speech chunk too long");
        require(is_trimmed(chunks[i]), "speech chunk not trimmed");
        require(chunks[i].find('\r') == std::string::npos, "speech chunk keeps a carriage return");
        total += length;
    }
    // The chunks together may hold less than the selection but never more than the reading limit.
    require(total <= kMaxSpeechLength, "more than the reading limit");
}

void check_segments(const SegmentedText& split, std::string_view trimmed) {
    std::string joined;
    for (std::size_t l = 0; l < split.lines.size(); ++l) {
        if (l > 0) joined += '\n';
        joined += split.lines[l].text;
    }
    // split_into_segments is given the untrimmed selection, yet its lines must join with line
    // feeds into exactly the trimmed selection.
    require(joined == trimmed, "source lines do not rebuild the trimmed selection");

    std::vector<std::string> rebuilt(split.lines.size());
    std::size_t previous_line = 0;
    for (std::size_t i = 0; i < split.segments.size(); ++i) {
        const Segment& s = split.segments[i];
        require(s.line < split.lines.size(), "segment line out of range");
        require(s.line >= previous_line, "segments out of line order");
        const bool first_of_line = i == 0 || split.segments[i - 1].line != s.line;
        // Segments of a line chain with single spaces and the first has none, so joiner plus text
        // rebuilds the line.
        require(s.joiner == (first_of_line ? "" : " "), "wrong joiner");
        require(!s.text.empty(), "empty segment");
        require(s.text.find('\n') == std::string::npos, "segment spans lines");
        // Only a segment with no space in it, one that cannot be broken further, may run past the
        // length cap plus one.
        require(
            code_points(s.text) <= kMaxSegmentLength + 1 || s.text.find(' ') == std::string::npos,
            "segment too long");
        rebuilt[s.line] += s.joiner + s.text;
        previous_line = s.line;
    }
    for (std::size_t l = 0; l < split.lines.size(); ++l) {
        // The line is trimmed of spaces and tabs at its ends before comparing, so the segmenter
        // may drop those and move spaces, but must keep every other character.
        require(without_spaces(rebuilt[l]) == without_spaces(trim_spaces_tabs(split.lines[l].text)),
                "segments lose text of their line");
    }
}

void check_batches(const std::vector<Batch>& batches, const std::vector<Segment>& segments) {
    std::uint64_t next = 0;
    for (std::size_t b = 0; b < batches.size(); ++b) {
        require(!batches[b].empty(), "empty batch");
        std::size_t total = 0;
        for (std::size_t k = 0; k < batches[b].size(); ++k) {
            // Batches must cover segment numbers 0, 1, 2, … in order with no gaps, so the count is
            // carried across batches.
            require(batches[b][k] == next++, "batches skip or reorder segments");
            const std::size_t length = code_points(segments[batches[b][k]].text);
            // Each segment costs its code points plus 8. The first segment of a batch is let
            // through even if it alone exceeds the limit.
            require(k == 0 || total + length <= kMaxBatchLength, "batch over its size");
            total += length + 8;
        }
        if (b + 1 < batches.size()) {
            const std::size_t following = code_points(segments[batches[b + 1].front()].text);
            // Worked case: segments of 10 and 20 code points give a total of 46, so the next
            // batch's first segment of f code points must have 46 + f over the limit; otherwise it
            // should have joined this batch.
            require(total + following > kMaxBatchLength, "batch closed too early");
        }
    }
    require(next == segments.size(), "segments missing from batches");
}

// Echoing each message back is a complete, well-tagged answer: every segment gets its own text
// and the assembly gives one output line per source line, in order.
void check_echo(const SegmentedText& split, const std::vector<Batch>& batches,
                const TagStyle& style) {
    TranslationMap map;
    for (const Batch& batch : batches) {
        const std::string message = batch_message(batch, split.segments, style);
        const auto message_lines = split_lines(message);
        // A batch message has exactly one line per segment, each beginning with that segment's tag
        // and a space.
        require(message_lines.size() == batch.size(), "one message line per segment");
        for (std::size_t k = 0; k < batch.size(); ++k) {
            require(message_lines[k].starts_with(make_tag(style, batch[k]) + " "),
                    "message line without its tag");
        }
        const TranslationMap parsed = parse_tagged_answer(message, batch, style);
        require(parsed.size() == batch.size(), "echo answer not complete");
        for (const std::uint64_t n : batch) {
            // Parsing the message back must return each segment's text trimmed of white space.
            require(parsed.at(n) == trim_white_space(split.segments[n].text), "echo text differs");
        }
        // The echo answers are merged into one map for the assembly check below.
        merge_answer(map, batch, message, style);
    }
    const std::string assembled =
        assemble_translation(split.lines, split.segments, map, std::nullopt, style);
    const auto out = split_lines(assembled);
    require(out.size() == split.lines.size(), "one output line per source line");

    std::vector<std::string> expected(split.lines.size());
    std::vector<bool> has_segments(split.lines.size(), false);
    for (std::size_t i = 0; i < split.segments.size(); ++i) {
        const Segment& s = split.segments[i];
        const std::string_view text = trim_white_space(s.text);
        has_segments[s.line] = true;
        if (text.empty()) continue;
        // The expected line joins the trimmed texts with their joiners, skipping segments whose
        // trimmed text is empty, while has_segments still marks the line.
        if (!expected[s.line].empty()) expected[s.line] += s.joiner;
        expected[s.line] += text;
    }
    for (std::size_t l = 0; l < split.lines.size(); ++l) {
        const std::string_view source = split.lines[l].text;
        if (!has_segments[l]) {
            // A source line with no segments is copied unchanged.
            require(out[l] == source, "line without segments not copied");
            continue;
        }
        if (expected[l].empty()) {
            require(out[l].empty(), "empty translation not an empty line");
            continue;
        }
        // The leading and trailing spaces and tabs of the source line wrap the translation: "
        // hi\t" with text "hi" must give "  hi\t". min keeps lead within the line when find
        // returns npos.
        const std::size_t lead = std::min(source.find_first_not_of(" \t"), source.size());
        const std::size_t last = source.find_last_not_of(" \t");
        const std::string line = std::string(source.substr(0, lead)) + expected[l] +
                                 std::string(source.substr(last + 1));
        require(out[l] == line, "line not re-wrapped in its source layout");
    }
}

void check_expand(std::string_view text) {
    const std::string expanded = expand_paragraph_marks(text);
    require(expanded.find("¶") == std::string::npos, "paragraph mark left");
    // Every ¶ turns into two extra line feeds and none may remain, so "a¶b", with no line feed,
    // must expand to text with exactly two.
    require(count(expanded, "\n") == count(text, "\n") + 2 * count(text, "¶"),
            "paragraph marks not turned into blank lines");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    // The selection takes up to 16384 bytes; whatever bytes remain drive the model answers below.
    const std::string selection = in.ConsumeRandomLengthString(16384);

    check_speech(selection);
    (void)resolve_target("auto", selection);

    const std::string_view trimmed = trim_white_space(selection);
    const TagStyle style = choose_tag_style(trimmed);
    // The chosen opening tag must not occur in the text, so tags in an answer cannot be confused
    // with translated text.
    require(trimmed.find(style.open) == std::string_view::npos, "tag style collides with text");

    const SegmentedText split = split_into_segments(selection);
    check_segments(split, trimmed);
    const std::vector<Batch> batches = make_batches(split.segments);
    check_batches(batches, split.segments);
    check_echo(split, batches, style);

    // Arbitrary answers, first as they stream in (the progress card), then merged.
    TranslationMap job;
    for (const Batch& batch : batches) {
        // Batches after the bytes run out get no answer, so the final assembly must also cope with
        // missing segments.
        if (in.remaining_bytes() == 0) break;
        const std::string answer = in.ConsumeRandomLengthString(8192);
        // The cut picks any prefix, from empty to whole, standing for an answer still streaming
        // in.
        const std::size_t cut = in.ConsumeIntegralInRange<std::size_t>(0, answer.size());
        const std::string_view partial = std::string_view(answer).substr(0, cut);

        // The partial parse is applied to a copy so the merged job state is not touched.
        TranslationMap progress = job;
        for (auto& [number, text] : parse_tagged_answer(partial, batch, style)) {
            require(std::find(batch.begin(), batch.end(), number) != batch.end(),
                    "parsed a number outside the batch");
            progress[number] = std::move(text);
        }
        const std::string card =
            assemble_translation(split.lines, split.segments, progress, partial, style);
        // The card, built with the partial answer passed in, must not begin or end with a line
        // feed.
        require(card.empty() || (card.front() != '\n' && card.back() != '\n'),
                "card starts or ends with a line feed");
        check_expand(card);

        const std::string stripped = strip_tags(answer, style);
        // The stripped answer must be trimmed and never longer than the raw answer.
        require(is_trimmed(stripped) && stripped.size() <= answer.size(), "strip_tags");
        check_expand(answer);

        merge_answer(job, batch, answer, style);
        // After a merge every number of the batch is present, even if the answer did not tag it.
        for (const std::uint64_t n : batch) require(job.contains(n), "merge left a segment out");
    }
    const std::string result =
        assemble_translation(split.lines, split.segments, job, std::nullopt, style);
    // The same line-feed rule holds for the final result, including segments that never got an
    // answer.
    require(result.empty() || (result.front() != '\n' && result.back() != '\n'),
            "result starts or ends with a line feed");
    check_expand(result);
    return 0;
}
