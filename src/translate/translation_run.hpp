// One translation's text state: the selection cut into segments and batches, the translations
// received so far, the finished text, and what the card shows while an answer streams in (at most
// one update per PROGRESS_INTERVAL, and only while the job is current).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/clock.hpp"
#include "translate/answer.hpp"
#include "translate/segments.hpp"
#include "translate/tags.hpp"

namespace kivo::translate {

// An update is shown only when more than this has passed since the last one shown.
inline constexpr Duration PROGRESS_INTERVAL = std::chrono::milliseconds(80);

class TranslationRun {
  public:
    // `started`: the job's start; the first update is shown at once.
    TranslationRun(std::string_view selection, TimePoint started);

    const TagStyle& style() const { return style_; }
    std::size_t batch_count() const { return batches_.size(); }
    // The tagged message of one batch.
    std::string message(std::size_t batch) const;

    // The text to show for a partial answer of `batch`: the earlier batches in full and this one
    // as far as it has arrived, in the selection's layout. Nothing when the last update shown was
    // PROGRESS_INTERVAL or less ago, when the job is no longer current, or when the text is the
    // one shown last (the card starts empty).
    std::optional<std::string> progress(std::size_t batch, std::string_view partial, TimePoint now,
                                        bool current);
    // Adds the complete answer of `batch`.
    void merge(std::size_t batch, std::string_view answer);
    // The finished translation.
    std::string result() const;

  private:
    TagStyle style_;
    SegmentedText text_;
    std::vector<Batch> batches_;
    TranslationMap map_;
    TimePoint last_progress_;
    std::string last_shown_;
};

}  // namespace kivo::translate
