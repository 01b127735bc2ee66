// The one lock around the process's clipboard handle. Every clipboard access (get, set, clear,
// snapshot, restore) happens while holding it; the handle is created the first time the lock is
// taken. A holder that fails while holding it (an exception escapes) leaves it unusable, like a
// poisoned lock: the clipboard may be half-written, so later takers are refused rather than
// guessing.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/clipboard.hpp"

namespace kivo {

class ClipboardGuard {
  public:
    explicit ClipboardGuard(ClipboardFactory factory) : factory_(std::move(factory)) {}
    ClipboardGuard(const ClipboardGuard&) = delete;
    ClipboardGuard& operator=(const ClipboardGuard&) = delete;

    // Holds the lock for as long as it lives.
    class Access {
      public:
        Clipboard* operator->() const { return clipboard_; }
        Clipboard& operator*() const { return *clipboard_; }
        Access(Access&& other) noexcept
            : guard_(std::exchange(other.guard_, nullptr)),
              lock_(std::move(other.lock_)),
              clipboard_(other.clipboard_),
              exceptions_(other.exceptions_) {}
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        Access& operator=(Access&&) = delete;
        ~Access() {
            if (guard_ && std::uncaught_exceptions() > exceptions_) guard_->poisoned_ = true;
        }

      private:
        friend class ClipboardGuard;
        Access(ClipboardGuard* guard, std::unique_lock<std::mutex> lock, Clipboard* clipboard)
            : guard_(guard),
              lock_(std::move(lock)),
              clipboard_(clipboard),
              exceptions_(std::uncaught_exceptions()) {}
        ClipboardGuard* guard_;
        std::unique_lock<std::mutex> lock_;
        Clipboard* clipboard_;
        int exceptions_;
    };

    // Nothing when the clipboard cannot be had: the handle could not be created (tried again on
    // the next take), or an earlier holder failed while holding the lock.
    std::optional<Access> take() {
        std::unique_lock lock(mutex_);
        if (poisoned_) return std::nullopt;
        if (!clipboard_) {
            auto made = factory_ ? factory_() : std::unexpected(std::string("no clipboard"));
            if (!made || !*made) return std::nullopt;
            clipboard_ = std::move(*made);
        }
        return Access(this, std::move(lock), clipboard_.get());
    }

  private:
    std::mutex mutex_;
    ClipboardFactory factory_;
    std::unique_ptr<Clipboard> clipboard_;
    bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace kivo
