// The session's recent dictations and translations.
#include "core/recent.hpp"

namespace kivo {
namespace {

// Newest goes to the front, and the back is dropped once the size passes CAPACITY: with 20 held, a
// 21st add leaves 20 with the oldest gone.
template <typename T>
void push_newest(std::deque<T>& items, T item) {
    items.push_front(std::move(item));
    if (items.size() > RecentItems::CAPACITY) items.pop_back();
}

}  // namespace

void RecentItems::add_dictation(RecentDictation item) {
    std::lock_guard lock(mutex_);
    push_newest(dictations_, std::move(item));
}

void RecentItems::add_translation(RecentTranslation item) {
    std::lock_guard lock(mutex_);
    push_newest(translations_, std::move(item));
}

void RecentItems::clear() {
    std::lock_guard lock(mutex_);
    dictations_.clear();
    translations_.clear();
}

bool RecentItems::empty() const {
    std::lock_guard lock(mutex_);
    return dictations_.empty() && translations_.empty();
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep adding.
std::deque<RecentDictation> RecentItems::dictations() const {
    std::lock_guard lock(mutex_);
    return dictations_;
}

std::deque<RecentTranslation> RecentItems::translations() const {
    std::lock_guard lock(mutex_);
    return translations_;
}

// The front is the newest, so this is the latest dictation, or nothing when none has been added or
// after clear().
std::optional<RecentDictation> RecentItems::last_dictation() const {
    std::lock_guard lock(mutex_);
    if (dictations_.empty()) return std::nullopt;
    return dictations_.front();
}

nlohmann::json RecentItems::to_json() const {
    using json = nlohmann::json;
    // One lock across both lists, so the JSON is a single consistent snapshot of both kinds.
    std::lock_guard lock(mutex_);
    json dictations = json::array();
    for (const auto& d : dictations_)
        dictations.push_back({{"text", d.text}, {"inserted", d.inserted}, {"at", d.at_ms}});
    json translations = json::array();
    for (const auto& t : translations_)
        translations.push_back({{"source", t.source}, {"text", t.text}, {"at", t.at_ms}});
    return {{"dictations", std::move(dictations)}, {"translations", std::move(translations)}};
}

}  // namespace kivo
