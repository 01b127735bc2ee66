// The keyboard listener thread: runs a KeyboardHook with the gesture recogniser as its callback
// and sends the resulting actions over the action channel.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "hotkeys/action.hpp"
#include "kit/clock.hpp"
#include "kit/sync.hpp"
#include "platform/keyboard_hook.hpp"

namespace kivo {

// Owns the listener thread. The program keeps it for its whole run; dropping it stops the hook
// and joins the thread (tests rely on that).
class KeyboardListener {
  public:
    KeyboardListener() = default;
    KeyboardListener(KeyboardListener&&) noexcept = default;
    KeyboardListener& operator=(KeyboardListener&& other) noexcept;
    ~KeyboardListener();

    // Blocks until the hook is installed or has failed to install.
    std::expected<void, std::string> wait_started();
    // Stops the hook and joins the thread.
    void stop();

  private:
    friend KeyboardListener start_keyboard_listener(std::unique_ptr<KeyboardHook>, Sender<Action>,
                                                    Clock&);
    std::shared_ptr<KeyboardHook> hook_;
    OneShotReceiver<std::expected<void, std::string>> started_;
    std::optional<std::expected<void, std::string>> outcome_;
    std::jthread thread_;
};

// Starts the listener thread and returns at once. When the hook cannot be installed the thread
// writes "kivo: keyboard listener unavailable: <reason>" to standard error and ends; nothing else
// is told and the rest of the program goes on without gestures.
KeyboardListener start_keyboard_listener(std::unique_ptr<KeyboardHook> hook, Sender<Action> actions,
                                         Clock& clock = system_clock());

}  // namespace kivo
