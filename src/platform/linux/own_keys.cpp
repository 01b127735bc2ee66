#include "platform/linux/own_keys.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

namespace kivo::platform {

namespace {

constexpr auto FORGET_AFTER = std::chrono::seconds(3);

struct Note {
    Key key;
    InputKind kind;
    std::chrono::steady_clock::time_point at;
};

std::mutex& notes_mutex() {
    static std::mutex m;
    return m;
}

std::deque<Note>& notes() {
    static std::deque<Note> n;
    return n;
}

}  // namespace

void expect_own_key(Key key, InputKind kind) {
    if (key == Key::Other) return;
    std::lock_guard lock(notes_mutex());
    notes().push_back({key, kind, std::chrono::steady_clock::now()});
}

bool claim_own_key(Key key, InputKind kind) {
    if (key == Key::Other) return false;
    std::lock_guard lock(notes_mutex());
    auto& n = notes();
    const auto now = std::chrono::steady_clock::now();
    while (!n.empty() && now - n.front().at > FORGET_AFTER) n.pop_front();
    const auto it = std::find_if(n.begin(), n.end(),
                                 [&](const Note& x) { return x.key == key && x.kind == kind; });
    if (it == n.end()) return false;
    n.erase(it);
    return true;
}

}  // namespace kivo::platform
