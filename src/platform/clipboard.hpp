// The Clipboard port: the desktop clipboard as text, and a snapshot of everything it holds (an
// image, copied files, rich text) that can be offered again later. Implemented on GTK in
// platform/linux; faked in tests. Callers serialise access through the clipboard guard
// (insertion/clipboard_guard.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// One form of the clipboard's content, exactly as its owner gave it.
struct ClipboardItem {
    std::string target;  // the form asked for: "image/png", "text/uri-list", "UTF8_STRING"
    // The form the owner answered with; usually the target, but not always (X: "TEXT" answers as
    // "UTF8_STRING" or "COMPOUND_TEXT"), and a reader checks it.
    std::string type;
    int format = 8;  // bits per unit of `bytes` (X selections: 8, 16 or 32)
    std::vector<std::uint8_t> bytes;
    bool operator==(const ClipboardItem&) const = default;
};

// What the clipboard held, to be put back after we borrowed it.
struct ClipboardSnapshot {
    // Every form that was kept, in the order the owner offered them.
    std::vector<ClipboardItem> items;
    // Only the text: set instead of `items` when the whole content was too large to keep.
    std::optional<std::string> text;

    // Nothing was kept: the clipboard was empty, unreadable, or held only what was too large.
    bool empty() const { return items.empty() && !text; }
    bool operator==(const ClipboardSnapshot&) const = default;
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Fails when the clipboard holds no text (nothing, an image, files) or cannot be read.
    virtual std::expected<std::string, std::string> get_text() = 0;
    virtual std::expected<void, std::string> set_text(std::string_view text) = 0;
    // Leaves the clipboard holding nothing.
    virtual std::expected<void, std::string> clear() = 0;

    // Every form the clipboard offers except the selection protocol's own, within
    // CLIPBOARD_SNAPSHOT_MAX_BYTES in all (beyond that, the text alone). A form its owner does
    // not give in time is left out; the rest is kept. An empty snapshot when there was nothing.
    virtual std::expected<ClipboardSnapshot, std::string> snapshot() = 0;
    // Offers every form of the snapshot again (or its text); an empty snapshot clears.
    virtual std::expected<void, std::string> restore(ClipboardSnapshot snapshot) = 0;
};

using ClipboardFactory = std::function<std::expected<std::unique_ptr<Clipboard>, std::string>()>;

}  // namespace kivo
