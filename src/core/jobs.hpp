// The bodies of the jobs the action dispatcher starts, and what a job works with. Each body is
// filled in at start-up by the part of the program that does the work; the dispatcher runs every
// start as a task of its own.
#pragma once

#include <cstdint>
#include <functional>

#include "kit/sync.hpp"

namespace kivo {

class AppState;
class TextIo;
enum class TalkCommand;
namespace audio {
class AudioHost;
}

// What a job uses besides its arguments, built once at start-up: the application state (shell,
// HUD, bridge client, clock, runtime, preferences), text insertion and the audio host. Tests build
// one from fakes of each and a manual clock.
struct JobEnv {
    AppState& state;
    TextIo& text;
    audio::AudioHost& audio;
};

struct Jobs {
    // A dictation; `commands` delivers Finish or Cancel, then closes.
    std::function<void(AppState& state, Receiver<TalkCommand> commands)> dictation;
    // A translation of the current selection. `generation` is the value of stop_gen after the
    // dispatcher's bump for this job: the job is current while stop_gen still holds it.
    std::function<void(AppState& state, std::uint64_t generation)> translate;
    // A read-aloud of the current selection; `generation` as for translate.
    std::function<void(AppState& state, std::uint64_t generation)> read_aloud;
    // What Esc does to the screen once the jobs are told to stop: hide the HUD. The HUD
    // controller builds on the hotkeys, so start-up hands it in here.
    std::function<void(AppState& state)> hide_hud;
};

}  // namespace kivo
