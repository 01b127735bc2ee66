/*
 * Hands out one lazily built SystemClock shared by the whole process.
 */
#include "kit/clock.hpp"

namespace kivo {

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

}  // namespace kivo
