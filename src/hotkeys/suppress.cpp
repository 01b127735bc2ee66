/*
 * Holds one process-wide gesture-suppression deadline in monotonic milliseconds, which
 * suppress_for_at_least only ever moves later.
 */
#include "hotkeys/suppress.hpp"

namespace kivo {

std::atomic<std::int64_t>& suppress_until() {
    static std::atomic<std::int64_t> deadline{0};
    return deadline;
}

std::int64_t suppress_ms(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

void suppress_for_at_least(TimePoint deadline) {
    const std::int64_t wanted = suppress_ms(deadline);
    auto& d = suppress_until();
    std::int64_t current = d.load();
    // A failed exchange reloads current with the stored value, and the loop stops once that
    // reaches wanted: a stored 5000 stays when 3000 is asked.
    while (current < wanted && !d.compare_exchange_weak(current, wanted)) {
    }
}

}  // namespace kivo
