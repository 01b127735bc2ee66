// What the voice service's authorisation keeps in the application state: the proof key made at
// start-up and the last access token.
#pragma once

#include <chrono>
#include <cstdint>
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
//
// Emptying the cache (sign-out, an import, a signed-out answer) also starts a new generation: a
// token request that began before is answered for the account that was there then, so its
// answer is not kept.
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
    // The generation to hand to store() for a request starting now.
    std::uint64_t generation() const {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    // Keeps the token unless the cache was emptied since `generation` was taken.
    bool store(std::string token, TimePoint now, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        entry_.emplace(std::move(token), now);
        return true;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entry_.reset();
        ++generation_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<std::pair<std::string, TimePoint>> entry_;
    std::uint64_t generation_ = 0;
};

}  // namespace kivo
