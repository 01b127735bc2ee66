#include "hotkeys/suppress.hpp"

namespace kivo {

std::atomic<std::uint64_t>& suppress_until() {
    static std::atomic<std::uint64_t> deadline{0};
    return deadline;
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
