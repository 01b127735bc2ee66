/*
 * Collects a clipboard owner's answers into a snapshot that must stay under a byte bound. The
 * constructor fixes the wanted forms and gives each one an empty slot. `add` fills each slot at
 * most once, and `lost`, `take_items` and `take_snapshot` read the slots afterwards. Once an
 * answer would pass the bound, every kept item is replaced by a "too large" error, and so is every
 * later answer.
 */
#include "platform/clipboard_snapshot.hpp"

#include <algorithm>
#include <array>

namespace kivo {

bool is_protocol_target(std::string_view target) {
    static constexpr std::array<std::string_view, 5> protocol = {"TARGETS", "MULTIPLE", "TIMESTAMP",
                                                                 "SAVE_TARGETS", "DELETE"};
    return std::find(protocol.begin(), protocol.end(), target) != protocol.end();
}

SnapshotBuilder::SnapshotBuilder(const std::vector<std::string>& offered, std::size_t max_bytes)
    : max_bytes_(max_bytes) {
    for (const auto& target : offered) {
        // Empty names and protocol targets are never asked for. A repeated name keeps its first
        // place, so "TEXT, TEXT" gives one slot.
        if (target.empty() || is_protocol_target(target)) continue;
        if (std::find(wanted_.begin(), wanted_.end(), target) != wanted_.end()) continue;
        wanted_.push_back(target);
    }
    answers_.resize(wanted_.size());
}

void SnapshotBuilder::add(std::string_view target,
                          std::expected<ClipboardItem, std::string> answer) {
    const auto it = std::find(wanted_.begin(), wanted_.end(), target);
    if (it == wanted_.end()) return;
    auto& slot = answers_[static_cast<std::size_t>(it - wanted_.begin())];
    // The first answer for a form wins; a later one is dropped without counting.
    if (slot) return;
    // Refusals and answers refused for size count too, so `answered_` can still reach the number
    // of wanted forms.
    ++answered_;
    if (too_large_) {
        slot = std::unexpected(std::string("too large"));
        return;
    }
    if (answer) {
        answer->target = std::string(target);
        // The same bytes under another name share the earlier copy and count once.
        for (const auto& a : answers_) {
            // The content is compared with every item already kept. A match adds nothing to
            // `total_bytes_`, so it can never be the answer that passes the bound.
            if (a && *a && (*a)->bytes == answer->bytes) {
                answer->bytes = (*a)->bytes;
                slot = std::move(answer);
                return;
            }
        }
        const std::size_t size = answer->bytes.size();
        // `total_bytes_` never exceeds `max_bytes_`, so the subtraction cannot wrap. With a 256
        // MiB bound and 200 MiB held, a 100 MiB answer is over the 56 MiB left and trips the
        // bound.
        if (size > max_bytes_ - total_bytes_) {
            // Nothing but the text is kept now: let go of what was gathered at once.
            too_large_ = true;
            for (auto& a : answers_)
                if (a) a = std::unexpected(std::string("too large"));
            slot = std::unexpected(std::string("too large"));
            return;
        }
        total_bytes_ += size;
    }
    slot = std::move(answer);
}

std::vector<std::pair<std::string, std::string>> SnapshotBuilder::lost() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t i = 0; i < wanted_.size(); ++i) {
        if (!answers_[i])
            out.emplace_back(wanted_[i], "no answer");
        else if (!*answers_[i])
            out.emplace_back(wanted_[i], answers_[i]->error());
    }
    return out;
}

std::vector<ClipboardItem> SnapshotBuilder::take_items() {
    std::vector<ClipboardItem> items;
    // Past the bound every slot holds an error, and the result is empty even if forms answered
    // afterwards.
    if (too_large_) return items;
    for (auto& a : answers_)
        if (a && *a) items.push_back(std::move(**a));
    return items;
}

ClipboardSnapshot SnapshotBuilder::take_snapshot() {
    const bool all_answered = answered_ == wanted_.size();
    ClipboardSnapshot s;
    s.complete = !too_large_ && all_answered;
    s.items = take_items();
    return s;
}

}  // namespace kivo
