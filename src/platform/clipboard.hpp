// The Clipboard port: the desktop clipboard as text, and a snapshot of everything it holds (an
// image, copied files, rich text) that can be offered again later. Implemented on GTK in
// platform/linux; faked in tests. Callers serialise access through the clipboard guard
// (insertion/clipboard_guard.hpp).
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Immutable bytes that several forms may share: owners often offer one image under several names
// (image/bmp, image/x-bmp, ...), and a 4K image is 24 MiB a copy.
class SharedBytes {
  public:
    SharedBytes() = default;
    SharedBytes(std::vector<std::uint8_t> bytes)  // NOLINT: implicit, like the vector it holds
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
    SharedBytes(std::initializer_list<std::uint8_t> bytes)
        : SharedBytes(std::vector<std::uint8_t>(bytes)) {}
    template <class It>
    SharedBytes(It first, It last) : SharedBytes(std::vector<std::uint8_t>(first, last)) {}

    const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    // The same storage, not merely equal bytes.
    bool shares_with(const SharedBytes& other) const { return bytes_ && bytes_ == other.bytes_; }
    bool operator==(const SharedBytes& other) const {
        return size() == other.size() && std::equal(begin(), end(), other.begin());
    }

  private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// One form of the clipboard's content, exactly as its owner gave it.
struct ClipboardItem {
    std::string target;  // the form asked for: "image/png", "text/uri-list", "UTF8_STRING"
    // The form the owner answered with; usually the target, but not always (X: "TEXT" answers as
    // "UTF8_STRING" or "COMPOUND_TEXT"), and a reader checks it.
    std::string type;
    int format = 8;  // bits per unit of `bytes` (X selections: 8, 16 or 32)
    SharedBytes bytes;
    bool operator==(const ClipboardItem&) const = default;
};

// What the clipboard held, to be put back after we borrowed it.
struct ClipboardSnapshot {
    // Every form that was kept, in the order the owner offered them.
    std::vector<ClipboardItem> items;
    // Only the text: set instead of `items` when the whole content was too large to keep.
    std::optional<std::string> text;
    // Everything the owner offered is in `items` (forms it refused to give are no loss: nobody
    // can paste them). False when something could not be kept: content over the bound, or an
    // owner that did not answer in time. Such a clipboard must not be touched, or it is lost.
    bool complete = true;

    // Nothing was kept: the clipboard was empty, or held only what was too large.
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
    // CLIPBOARD_SNAPSHOT_MAX_BYTES in all (beyond that, the text alone, and not complete). A form
    // its owner does not give in time is left out and the snapshot is not complete. An empty
    // snapshot when there was nothing.
    virtual std::expected<ClipboardSnapshot, std::string> snapshot() = 0;
    // Offers every form of the snapshot again (or its text); an empty snapshot clears.
    virtual std::expected<void, std::string> restore(ClipboardSnapshot snapshot) = 0;

    // Whether another program has fetched the content of our last set_text since it was set: a
    // paste has then been read, and the clipboard may be given back.
    virtual bool text_fetched() = 0;
    // The text selected in the focused window, read from that window's own selection (X11's
    // PRIMARY) without keys or the clipboard. Fails when the platform has none, or when its owner
    // is not the focused window's program (the selection would be some other window's).
    virtual std::expected<std::string, std::string> focused_selection() = 0;
};

using ClipboardFactory = std::function<std::expected<std::unique_ptr<Clipboard>, std::string>()>;

}  // namespace kivo
