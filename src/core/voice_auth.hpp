// What the voice service's authorisation keeps in the application state: the proof key made at
// start-up and the last access token.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kit/clock.hpp"
#include "platform/crypto.hpp"

namespace kivo {

// The proof-of-possession key of the voice service's tokens: made once at start-up, never
// written anywhere and never replaced, so tokens of an earlier run cannot be used.
using ProofKey = P256Key;

// The last access token and the steady instant it was stored. Its lock is held only to read or
// replace the entry, never across a request.
class TokenCache {
  public:
    // A cached token is used while its age in whole seconds is at most this.
    static constexpr std::chrono::seconds MAX_AGE{239};

    std::optional<std::string> fresh(TimePoint now) const {
        std::lock_guard lock(mutex_);
        if (!entry_) return std::nullopt;
        auto age = std::chrono::duration_cast<std::chrono::seconds>(now - entry_->second);
        if (age > MAX_AGE) return std::nullopt;
        return entry_->first;
    }
    void store(std::string token, TimePoint now) {
        std::lock_guard lock(mutex_);
        entry_.emplace(std::move(token), now);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entry_.reset();
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::string, TimePoint>> entry_;
};

}  // namespace kivo
