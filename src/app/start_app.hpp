// The start-up steps that follow the shell on every desktop: the set-up routine with what it needs
// made first, then what runs beside the shell: text insertion and the clipboard, the jobs, the
// keyboard listener thread, the action dispatcher and the start-up sign-in job.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "audio/audio_host.hpp"
#include "core/app_state.hpp"
#include "hotkeys/keyboard_listener.hpp"
#include "insertion/text_io.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/clipboard.hpp"
#include "platform/key_sender.hpp"
#include "platform/keyboard_hook.hpp"

namespace kivo {

// The services' addresses (KIVO_ENDPOINTS), the voice service's proof key (it exists before any
// command can run), the preferences, then App::set_up with the debugging scripts. The error is
// the one the program stops with.
std::expected<void, std::string> set_up_app(App& app);

// What the desktop lends the jobs and the listener.
struct DesktopParts {
    ClipboardFactory clipboard;
    KeySenderFactory key_sender;
    std::unique_ptr<KeyboardHook> keyboard_hook;
    // Lives as long as the process.
    audio::AudioHost& audio;
};

// The program's work beside the shell. The program keeps it until the process ends: jobs still
// running at quit use its text insertion, so it is never destroyed while they may run.
class RunningApp {
  public:
    // Installs the jobs, starts the listener thread, the dispatcher and the start-up sign-in.
    RunningApp(std::shared_ptr<AppState> state, Runtime& runtime, Clock& clock, DesktopParts parts);
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

  private:
    std::shared_ptr<AppState> state_;
    // Typing, pasting, selection capture and the clipboard, shared by the jobs and copy_text.
    TextIo text_io_;
    KeyboardListener listener_;
};

}  // namespace kivo
