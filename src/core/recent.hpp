// What was said and translated in this session, in memory only: the newest finished dictations
// and translations, so that a text that went nowhere can still be copied. Nothing of it is ever
// written to a file or to the debug log; it is gone when the program ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kivo {

struct RecentDictation {
    std::string text;  // inserted, or what would have been when the insertion failed
    bool inserted = true;
    std::int64_t at_ms = 0;  // wall-clock milliseconds
    bool operator==(const RecentDictation&) const = default;
};

struct RecentTranslation {
    std::string source;
    std::string text;
    std::int64_t at_ms = 0;
    bool operator==(const RecentTranslation&) const = default;
};

class RecentItems {
  public:
    // Each kind keeps this many, the oldest dropped first.
    static constexpr std::size_t CAPACITY = 20;

    void add_dictation(RecentDictation item);
    void add_translation(RecentTranslation item);
    void clear();
    bool empty() const;

    // Newest first.
    std::deque<RecentDictation> dictations() const;
    std::deque<RecentTranslation> translations() const;
    std::optional<RecentDictation> last_dictation() const;

    // {"dictations": [{text, inserted, at}], "translations": [{source, text, at}]}, newest first:
    // the member "recent" of the settings page's state.
    nlohmann::json to_json() const;

  private:
    mutable std::mutex mutex_;
    std::deque<RecentDictation> dictations_;  // newest at the front
    std::deque<RecentTranslation> translations_;
};

}  // namespace kivo
