#include "hotkeys/suppress.hpp"

#include <algorithm>

namespace kivo {

std::atomic<std::uint64_t>& suppress_until() {
    static std::atomic<std::uint64_t> deadline{0};
    return deadline;
}

std::uint64_t suppress_input_for(const Clock& clock, Duration window) {
    const auto now = std::max<std::int64_t>(clock.wall_ms(), 0);
    const auto ms = std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(window).count(), 0);
    return suppress_until().exchange(static_cast<std::uint64_t>(now) +
                                     static_cast<std::uint64_t>(ms));
}

void suppress_for_at_least(std::int64_t deadline_ms) {
    if (deadline_ms <= 0) return;
    auto& d = suppress_until();
    auto wanted = static_cast<std::uint64_t>(deadline_ms);
    std::uint64_t current = d.load();
    while (current < wanted && !d.compare_exchange_weak(current, wanted)) {
    }
}

}  // namespace kivo
