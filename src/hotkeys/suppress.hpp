// The input-suppression deadline: while the program itself types, pastes or copies, the gesture
// recogniser ignores every input event so that its own keystrokes are never read as gestures.
#pragma once

#include <atomic>
#include <cstdint>

namespace kivo {

// The process-wide deadline, in wall-clock milliseconds since the Unix epoch; 0 at start.
std::atomic<std::uint64_t>& suppress_until();

// Moves the deadline to `deadline_ms` unless it already lies later: a short window (a Ctrl chord)
// started during a long one (typing a long text) must not cut the long one short.
void suppress_for_at_least(std::int64_t deadline_ms);

}  // namespace kivo
