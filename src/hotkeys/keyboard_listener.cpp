/*
 * Runs the keyboard hook on its own thread, passes each event through a GestureRecognizer and
 * sends the resulting actions in order. The thread reports the hook's install result once over a
 * oneshot channel, which wait_started reads and caches. stop halts the hook and joins the thread.
 */
#include "hotkeys/keyboard_listener.hpp"

#include <cstdio>

#include "hotkeys/gestures.hpp"
#include "kit/debug_log.hpp"

namespace kivo {

KeyboardListener& KeyboardListener::operator=(KeyboardListener&& other) noexcept {
    if (this != &other) {
        // The listener being overwritten is stopped and joined first, so its thread is not left
        // running.
        stop();
        hook_ = std::move(other.hook_);
        started_ = std::move(other.started_);
        outcome_ = std::move(other.outcome_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

KeyboardListener::~KeyboardListener() {
    stop();
}

std::expected<void, std::string> KeyboardListener::wait_started() {
    if (!outcome_) {
        auto r = started_.recv();
        // An empty recv means the thread dropped its sender without reporting, and this is read as
        // a failure.
        outcome_ = r ? std::move(*r) : std::unexpected(std::string("listener thread ended"));
    }
    return *outcome_;
}

void KeyboardListener::stop() {
    if (hook_) hook_->stop();
    if (thread_.joinable()) thread_.join();
}

KeyboardListener start_keyboard_listener(std::unique_ptr<KeyboardHook> hook, Sender<Action> actions,
                                         Clock& clock) {
    KeyboardListener listener;
    listener.hook_ = std::move(hook);
    auto [started_tx, started_rx] = make_oneshot<std::expected<void, std::string>>();
    listener.started_ = std::move(started_rx);
    // The hook is shared with the thread, and clock is captured by reference, so it must outlive
    // the thread.
    listener.thread_ = std::jthread([hook = listener.hook_, actions = std::move(actions), &clock,
                                     started = std::move(started_tx)]() mutable {
        auto installed = hook->install();
        if (!installed) {
            // Written whether or not debugging is on: it is the only sign that gestures are off.
            std::string line = "kivo: keyboard listener unavailable: " + installed.error() + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            started.send(std::move(installed));
            return;
        }
        started.send({});
        debug_log("keyboard listener running");
        // The recogniser is touched only on this thread, so its fields need no lock.
        GestureRecognizer recogniser;
        hook->run([&](const InputEvent& event) {
            for (Action a : recogniser.on_input_event(event, clock.now())) actions.send(a);
        });
    });
    return listener;
}

}  // namespace kivo
