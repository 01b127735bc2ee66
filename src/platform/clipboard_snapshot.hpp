// Building a clipboard snapshot from its owner's answers: which forms to ask for, and whether what
// came back fits within the bound. Every Clipboard implementation asks its owner in its own way
// and feeds the answers here, so the rules are the same everywhere.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"

namespace kivo {

// The most a snapshot keeps, all forms together, bytes shared by several forms counted once;
// beyond it only the text is kept and the snapshot is incomplete. An 8K screenshot as a bitmap is
// about 100 MiB: the bound leaves room for that and its PNG beside it.
inline constexpr std::size_t CLIPBOARD_SNAPSHOT_MAX_BYTES = std::size_t{256} << 20;

// The selection protocol's own targets: whoever owns the clipboard answers them itself, and DELETE
// would make the owner drop its content. Never read into a snapshot, never offered back.
bool is_protocol_target(std::string_view target);

class SnapshotBuilder {
  public:
    // `offered`: the owner's list of forms, in its order.
    explicit SnapshotBuilder(const std::vector<std::string>& offered,
                             std::size_t max_bytes = CLIPBOARD_SNAPSHOT_MAX_BYTES);

    // The forms to ask for, in the owner's order, without protocol targets or repeats.
    const std::vector<std::string>& wanted() const { return wanted_; }

    // The owner's answer for one wanted form: its content, or why there is none. An answer for a
    // form not wanted, or a second one, is ignored.
    void add(std::string_view target, std::expected<ClipboardItem, std::string> answer);

    // Every wanted form has answered, or what came back has already passed the bound.
    bool complete() const { return too_large_ || answered_ == wanted_.size(); }
    // What came back passed the bound: nothing is kept but the text, to be read on its own.
    bool too_large() const { return too_large_; }
    // Wanted forms without content, with why ("no answer" where none came yet).
    std::vector<std::pair<std::string, std::string>> lost() const;
    // The forms that came back, in the owner's order; none once too large.
    std::vector<ClipboardItem> take_items();
    // The snapshot of what came back: complete when every wanted form answered (with its content
    // or a refusal) and nothing passed the bound.
    ClipboardSnapshot take_snapshot();

  private:
    std::vector<std::string> wanted_;
    // One slot per wanted form: nothing until it answers.
    std::vector<std::optional<std::expected<ClipboardItem, std::string>>> answers_;
    std::size_t answered_ = 0;
    std::size_t total_bytes_ = 0;
    std::size_t max_bytes_;
    bool too_large_ = false;
};

}  // namespace kivo
