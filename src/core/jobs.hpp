// The bodies of the jobs the action dispatcher starts. Each is filled in at start-up by the part of
// the program that does the work; the dispatcher runs every start as a task of its own.
#pragma once

#include <functional>

#include "kit/sync.hpp"

namespace kivo {

class AppState;
enum class TalkCommand;

struct Jobs {
    // A dictation; `commands` delivers Finish or Cancel, then closes.
    std::function<void(AppState& state, Receiver<TalkCommand> commands)> dictation;
    // A translation of the current selection.
    std::function<void(AppState& state)> translate;
    // A read-aloud of the current selection.
    std::function<void(AppState& state)> read_aloud;
};

}  // namespace kivo
