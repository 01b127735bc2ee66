// A translation's segments, answers, progress updates and result.
#include "translate/translation_run.hpp"

#include "kit/utf8.hpp"

namespace kivo::translate {

TranslationRun::TranslationRun(std::string_view selection, TimePoint started)
    : style_(choose_tag_style(trim_white_space(selection))),
      text_(split_into_segments(selection)),
      batches_(make_batches(text_.segments)),
      last_progress_(started - std::chrono::seconds(1)) {}

std::string TranslationRun::message(std::size_t batch) const {
    return batch_message(batches_.at(batch), text_.segments, style_);
}

std::optional<std::string> TranslationRun::progress(std::size_t batch, std::string_view partial,
                                                    TimePoint now, bool current) {
    if (now - last_progress_ <= PROGRESS_INTERVAL || !current) return std::nullopt;
    // A piece of the stream may end inside a tag: "[#1" is neither a tag nor text to show.
    partial = without_partial_tag(partial, style_);
    // Assembled only when it may be shown: a long selection gets many deltas.
    TranslationMap copy = map_;
    for (auto& [number, text] : parse_tagged_answer(partial, batches_.at(batch), style_))
        copy[number] = std::move(text);
    std::string text = expand_paragraph_marks(
        assemble_translation(text_.lines, text_.segments, copy, partial, style_));
    // Nothing new to see (a piece held back whole): the next piece may be shown at once.
    if (text == last_shown_) return std::nullopt;
    last_progress_ = now;
    last_shown_ = text;
    return text;
}

void TranslationRun::merge(std::size_t batch, std::string_view answer) {
    merge_answer(map_, batches_.at(batch), answer, style_);
}

std::string TranslationRun::result() const {
    return expand_paragraph_marks(
        assemble_translation(text_.lines, text_.segments, map_, std::nullopt, style_));
}

}  // namespace kivo::translate
