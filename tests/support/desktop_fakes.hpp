// Fakes of the KeySender and Clipboard ports that write every call, with the manual clock's time,
// into one shared log, so a test can check the order and timing of keys and clipboard steps.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/clock.hpp"
#include "platform/clipboard.hpp"
#include "platform/key_sender.hpp"

namespace kivo::test {

struct DesktopStep {
    long ms;           // manual clock time since the desktop was made
    std::string what;  // "get", "set:TEXT", "clear", "down:ctrl", "click:v", "up:ctrl", "type:TEXT"
    bool operator==(const DesktopStep&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DesktopStep& s) {
    return os << "{" << s.ms << ", \"" << s.what << "\"}";
}

// The world outside: the clipboard's content and every step taken on it or on the keyboard.
class FakeDesktop {
  public:
    explicit FakeDesktop(Clock& clock) : clock_(clock), start_(clock.now()) {}

    std::optional<std::string> clipboard;  // nothing: the clipboard holds no text
    // Steps that fail ("set", "get", "down:ctrl", "click:v", "up:ctrl", "type") and their errors.
    std::map<std::string, std::string> failures;
    bool clipboard_factory_fails = false;
    bool key_factory_fails = false;
    bool get_throws = false;
    // Runs after a step succeeded: lets a test play the focused application (Ctrl+C copies).
    std::function<void(const std::string& step)> on_step;

    std::vector<DesktopStep> steps() const {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::optional<std::string> clipboard_now() const {
        std::lock_guard lock(mutex_);
        return clipboard;
    }

    std::expected<void, std::string> record(const std::string& step, const std::string& kind) {
        {
            std::lock_guard lock(mutex_);
            long ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_)
                          .count();
            steps_.push_back({ms, step});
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
        if (d_.get_throws) throw std::runtime_error("clipboard library crashed");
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
        }
        return r;
    }
    std::expected<void, std::string> clear() override {
        auto r = d_.record("clear", "clear");
        if (r) {
            std::lock_guard lock(d_.mutex_);
            d_.clipboard.reset();
        }
        return r;
    }

  private:
    FakeDesktop& d_;
};

class FakeKeySender final : public KeySender {
  public:
    explicit FakeKeySender(FakeDesktop& d) : d_(d) {}
    std::expected<void, std::string> key(SentKey key, KeyAction action) override {
        std::string name = key.kind == SentKey::Kind::Control
                               ? "ctrl"
                               : std::string(1, static_cast<char>(key.character));
        std::string verb = action == KeyAction::Press     ? "down:"
                           : action == KeyAction::Release ? "up:"
                                                          : "click:";
        return d_.record(verb + name, verb + name);
    }
    std::expected<void, std::string> type_text(std::string_view text) override {
        return d_.record("type:" + std::string(text), "type");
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
