/*
 * Holds the deadline in one function-local static atomic and only ever raises it by
 * compare-exchange, retrying while another thread moved it meanwhile.
 */
#include "lib/suppress.hpp"

namespace kivo {

std::atomic<std::int64_t>& suppress_until() {
    static std::atomic<std::int64_t> deadline{0};
    return deadline;
}

void suppress_for_at_least(std::int64_t deadline_ms) {
    auto& d = suppress_until();
    std::int64_t current = d.load();
    while (current < deadline_ms && !d.compare_exchange_weak(current, deadline_ms)) {
    }
}

}  // namespace kivo
