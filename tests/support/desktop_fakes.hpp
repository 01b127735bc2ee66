// Fakes of the KeySender and Clipboard ports that write every call, with the manual clock's time,
// into one shared log, so a test can check the order and timing of keys and clipboard steps. The
// fake clipboard holds a text and other forms beside it (an image, files), and builds its
// snapshots with the program's own SnapshotBuilder, as the real clipboard does.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/clock.hpp"
#include "platform/clipboard.hpp"
#include "platform/clipboard_snapshot.hpp"
#include "platform/key_sender.hpp"

namespace kivo::test {

struct DesktopStep {
    long ms;  // manual clock time since the desktop was made
    // "get", "set:TEXT", "clear", "snapshot", "restore:TARGET,TARGET", "restore:text:TEXT",
    // "down:ctrl", "down:shift", "click:v", "up:shift", "up:ctrl", "type:TEXT"
    std::string what;
    bool operator==(const DesktopStep&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DesktopStep& s) {
    return os << "{" << s.ms << ", \"" << s.what << "\"}";
}

// The world outside: the clipboard's content and every step taken on it or on the keyboard.
class FakeDesktop {
  public:
    explicit FakeDesktop(Clock& clock) : clock_(clock), start_(clock.now()) {}

    std::optional<std::string> clipboard;    // the text (UTF8_STRING); nothing: it holds no text
    std::vector<ClipboardItem> other_forms;  // offered beside the text, in this order
    std::set<std::string> unanswered;        // forms the owner offers but never gives
    std::vector<std::string> asked;          // every form a snapshot asked the owner for
    std::size_t snapshot_max_bytes = CLIPBOARD_SNAPSHOT_MAX_BYTES;
    // Steps that fail ("set", "get", "snapshot", "restore", "down:ctrl", "click:v", "up:ctrl",
    // "type") and their errors.
    std::map<std::string, std::string> failures;
    bool clipboard_factory_fails = false;
    bool key_factory_fails = false;
    bool read_throws = false;  // get_text and snapshot throw, as a crashing library would
    // Runs after a step succeeded: lets a test play the focused application (Ctrl+C copies).
    std::function<void(const std::string& step)> on_step;
    // The user holds a modifier until this time (manual clock ms since the desktop was made).
    long modifiers_held_until_ms = -1;
    // How the focused window copies, and the selection it owns itself (X11's PRIMARY), if any.
    CopyChord copy_chord = CopyChord::CtrlC;
    std::optional<std::string> focused_selection;
    // The focused application fetches a pasted text this long after Ctrl+V; never when empty.
    std::optional<long> fetch_delay_ms = 0;
    std::optional<long> fetched_at_ms;  // when the current text will have been fetched

    long now_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_)
            .count();
    }

    std::vector<DesktopStep> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::optional<std::string> clipboard_now() const {
        std::lock_guard lock(mutex_);
        return clipboard;
    }
    std::vector<ClipboardItem> other_forms_now() const {
        std::lock_guard lock(mutex_);
        return other_forms;
    }

    std::expected<void, std::string> record(const std::string& step, const std::string& kind) {
        {
            std::lock_guard lock(mutex_);
            const long ms = now_ms();
            steps_.push_back({ms, step});
            if (step == "click:v" && fetch_delay_ms) fetched_at_ms = ms + *fetch_delay_ms;
            if (auto it = failures.find(kind); it != failures.end())
                return std::unexpected(it->second);
        }
        if (on_step) on_step(step);
        return {};
    }

    ClipboardFactory clipboard_factory();
    KeySenderFactory key_factory();

    mutable std::mutex mutex_;

  private:
    Clock& clock_;
    TimePoint start_;
    std::vector<DesktopStep> steps_;
};

class FakeClipboard final : public Clipboard {
  public:
    explicit FakeClipboard(FakeDesktop& d) : d_(d) {}
    std::expected<std::string, std::string> get_text() override {
        if (d_.read_throws) throw std::runtime_error("clipboard library crashed");
        if (auto r = d_.record("get", "get"); !r) return std::unexpected(r.error());
        std::lock_guard lock(d_.mutex_);
        if (!d_.clipboard) return std::unexpected(std::string("no text"));
        return *d_.clipboard;
    }
    std::expected<void, std::string> set_text(std::string_view text) override {
        auto r = d_.record("set:" + std::string(text), "set");
        if (r) {
            std::lock_guard lock(d_.mutex_);
            d_.clipboard = std::string(text);
            d_.other_forms.clear();
            d_.fetched_at_ms.reset();
        }
        return r;
    }
    std::expected<void, std::string> clear() override {
        auto r = d_.record("clear", "clear");
        if (r) {
            std::lock_guard lock(d_.mutex_);
            d_.clipboard.reset();
            d_.other_forms.clear();
        }
        return r;
    }
    // The owner lists the protocol's own targets too, as X owners do.
    std::expected<ClipboardSnapshot, std::string> snapshot() override {
        if (d_.read_throws) throw std::runtime_error("clipboard library crashed");
        if (auto r = d_.record("snapshot", "snapshot"); !r) return std::unexpected(r.error());
        std::lock_guard lock(d_.mutex_);
        std::vector<ClipboardItem> forms = d_.other_forms;
        if (d_.clipboard) forms.insert(forms.begin(), text_form(*d_.clipboard));
        if (forms.empty()) return ClipboardSnapshot{};
        std::vector<std::string> offered = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                            "DELETE"};
        for (const auto& f : forms) offered.push_back(f.target);
        SnapshotBuilder builder(offered, d_.snapshot_max_bytes);
        for (const auto& target : builder.wanted()) {
            d_.asked.push_back(target);
            if (d_.unanswered.contains(target)) continue;
            for (const auto& f : forms)
                if (f.target == target) builder.add(target, f);
        }
        if (builder.too_large()) return ClipboardSnapshot{{}, d_.clipboard, false};
        return builder.take_snapshot();
    }
    std::expected<void, std::string> restore(ClipboardSnapshot snapshot) override {
        std::string step = "restore:";
        if (snapshot.text) step += "text:" + *snapshot.text;
        for (std::size_t i = 0; i < snapshot.items.size(); ++i)
            step += (i ? "," : "") + snapshot.items[i].target;
        auto r = d_.record(step, "restore");
        if (r) {
            std::lock_guard lock(d_.mutex_);
            d_.clipboard = snapshot.text;
            d_.other_forms.clear();
            for (auto& item : snapshot.items) {
                if (item == text_form(std::string(item.bytes.begin(), item.bytes.end())))
                    d_.clipboard = std::string(item.bytes.begin(), item.bytes.end());
                else
                    d_.other_forms.push_back(std::move(item));
            }
        }
        return r;
    }

    bool text_fetched() override {
        std::lock_guard lock(d_.mutex_);
        return d_.fetched_at_ms && d_.now_ms() >= *d_.fetched_at_ms;
    }
    std::expected<std::string, std::string> focused_selection() override {
        std::lock_guard lock(d_.mutex_);
        if (!d_.focused_selection) return std::unexpected(std::string("not the focused window's"));
        return *d_.focused_selection;
    }

    // The text as the owner gives it.
    static ClipboardItem text_form(const std::string& text) {
        return {"UTF8_STRING", "UTF8_STRING", 8, {text.begin(), text.end()}};
    }

  private:
    FakeDesktop& d_;
};

class FakeKeySender final : public KeySender {
  public:
    explicit FakeKeySender(FakeDesktop& d) : d_(d) {}
    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        std::string name = key.kind == SentKey::Kind::Control ? "ctrl"
                           : key.kind == SentKey::Kind::Shift
                               ? "shift"
                               : std::string(1, static_cast<char>(key.character));
        std::string verb = action == KeyAction::Press     ? "down:"
                           : action == KeyAction::Release ? "up:"
                                                          : "click:";
        return d_.record(verb + name, verb + name);
    }
    std::expected<void, std::string> type_text(std::string_view text) override {
        return d_.record("type:" + std::string(text), "type");
    }
    std::expected<bool, std::string> modifiers_held() override {
        std::lock_guard lock(d_.mutex_);
        return d_.now_ms() < d_.modifiers_held_until_ms;
    }
    CopyChord copy_chord() override {
        std::lock_guard lock(d_.mutex_);
        return d_.copy_chord;
    }

  private:
    FakeDesktop& d_;
};

inline ClipboardFactory FakeDesktop::clipboard_factory() {
    return [this]() -> std::expected<std::unique_ptr<Clipboard>, std::string> {
        if (clipboard_factory_fails) return std::unexpected(std::string("no display"));
        return std::make_unique<FakeClipboard>(*this);
    };
}

inline KeySenderFactory FakeDesktop::key_factory() {
    return [this]() -> std::expected<std::unique_ptr<KeySender>, std::string> {
        if (key_factory_fails) return std::unexpected(std::string("cannot open the display"));
        return std::make_unique<FakeKeySender>(*this);
    };
}

}  // namespace kivo::test
