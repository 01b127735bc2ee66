// The input-suppression deadline: while the program itself types, pastes or copies, the gesture
// recogniser ignores key presses so that its own keystrokes are never read as gestures.
//
// The deadline is on the monotonic clock (milliseconds of Clock::now() since its epoch): a wall
// clock stepped back by an hour would otherwise drop every gesture, Esc included, for that hour.
#pragma once

#include <atomic>
#include <cstdint>

#include "kit/clock.hpp"

namespace kivo {

// The process-wide deadline in monotonic milliseconds; 0 at start (nothing suppressed).
std::atomic<std::int64_t>& suppress_until();

// A time point as the deadline's unit.
std::int64_t suppress_ms(TimePoint t);

// Moves the deadline to `deadline` unless it already lies later: a short window (a Ctrl chord)
// started during a long one (typing a long text) must not cut the long one short.
void suppress_for_at_least(TimePoint deadline);

}  // namespace kivo
