// Benchmarks for translation text preparation: a 15,000-character mixed Vietnamese and English
// selection cut into segments, batches and messages, and its complete answers parsed and
// assembled back into the finished text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kit/utf8.hpp"
#include "translate/answer.hpp"
#include "translate/instructions.hpp"
#include "translate/segments.hpp"
#include "translate/tags.hpp"
#include "translate/target.hpp"

namespace {

using namespace kivo;
using namespace kivo::translate;

// Mixed paragraphs: short lines, indented lines, blank lines and lines long enough to be cut.
std::string selection_15k() {
    const std::string sentences[] = {
        "Chúng tôi đã triển khai phiên bản mới của API vào sáng nay.",
        "The deployment finished without errors and every pull request was reviewed.",
        "Vui lòng kiểm tra lại email và xác nhận đơn hàng trước thứ Sáu.",
        "Please send the invoice for order A-1042 to billing@example.com by Friday.",
        "Nếu có câu hỏi, hãy liên hệ với nhóm hỗ trợ qua GitHub hoặc điện thoại.",
        "Our next release adds offline mode, faster sync and a new settings page!",
    };
    std::string text;
    std::size_t n = 0;
    while (code_points(text) < 15000) {
        const std::size_t kind = n % 7;
        if (kind == 3) {
            text += "    ";  // indented line
        }
        const std::size_t count = kind == 5 ? 24 : 1 + n % 3;  // some lines over 1,200 characters
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) text += ' ';
            text += sentences[(n + i) % std::size(sentences)];
        }
        text += kind == 6 ? "\n\n" : "\n";
        ++n;
    }
    const std::u32string all = to_u32(text);
    return to_utf8(std::u32string_view(all).substr(0, 15000));
}

struct Prepared {
    TagStyle style;
    SegmentedText split;
    std::vector<Batch> batches;
    std::vector<std::string> messages;
};

Prepared prepare(const std::string& selection) {
    Prepared p;
    const std::string_view trimmed = trim_white_space(selection);
    p.style = choose_tag_style(trimmed);
    p.split = split_into_segments(selection);
    p.batches = make_batches(p.split.segments);
    for (const Batch& batch : p.batches) {
        p.messages.push_back(batch_message(batch, p.split.segments, p.style));
    }
    return p;
}

void prepare_15k(benchmark::State& state) {
    const std::string selection = selection_15k();
    for (auto _ : state) {
        const Language& target = resolve_target("auto", selection);
        Prepared p = prepare(selection);
        std::string instructions = build_instructions(target, p.style);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(instructions);
    }
    const Prepared p = prepare(selection);
    state.counters["segments"] = static_cast<double>(p.split.segments.size());
    state.counters["batches"] = static_cast<double>(p.batches.size());
}
BENCHMARK(prepare_15k)->Unit(benchmark::kMicrosecond);

void assemble_15k(benchmark::State& state) {
    const std::string selection = selection_15k();
    const Prepared p = prepare(selection);
    // A complete answer per batch, shaped like the model's: every tag on its own line, with a
    // paragraph mark inside the long lines.
    std::vector<std::string> answers;
    for (const Batch& batch : p.batches) {
        std::string answer;
        for (const std::uint64_t n : batch) {
            if (!answer.empty()) answer += '\n';
            std::string text = p.split.segments[n].text;
            if (text.size() > 600) text.insert(text.find(' ', 300), " ¶");
            answer += make_tag(p.style, n) + " " + text;
        }
        answers.push_back(std::move(answer));
    }
    for (auto _ : state) {
        TranslationMap map;
        for (std::size_t b = 0; b < p.batches.size(); ++b) {
            merge_answer(map, p.batches[b], answers[b], p.style);
        }
        std::string result = expand_paragraph_marks(
            assemble_translation(p.split.lines, p.split.segments, map, std::nullopt, p.style));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(assemble_15k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
