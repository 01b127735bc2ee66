// The process-wide gesture suppression deadline: wall-clock milliseconds since the Unix epoch
// before which the gesture recogniser ignores every key. Our own simulated keystrokes move it
// forward so that they are never taken for gestures.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivo {

// Starts at 0. Read by the keyboard listener thread.
std::atomic<std::int64_t>& suppress_until();

// Moves the deadline to `deadline_ms` unless it already lies later: a short window (a Ctrl chord)
// started during a long one (typing a long text) must not cut the long one short.
void suppress_for_at_least(std::int64_t deadline_ms);

}  // namespace kivo
