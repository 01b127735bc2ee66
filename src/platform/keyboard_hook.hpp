// The KeyboardHook port: a global listener that sees every key press (auto-repeats included) and
// release of every application, and mouse button events, without grabbing or consuming any of them.
// Implemented on X11 XRecord in platform/linux; faked in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace kivo {

// The keys the gestures use; every other key (Left Shift, Alt, Super, unnamed keys) is Other.
enum class Key : std::uint8_t { Other, LeftCtrl, RightCtrl, RightShift, Escape };

enum class InputKind : std::uint8_t { Press, Release, Mouse };

struct InputEvent {
    InputKind kind = InputKind::Mouse;
    Key key = Key::Other;  // for Press and Release
    // Made by this program (its own typing and chords), as far as the platform can tell.
    bool injected = false;
    bool operator==(const InputEvent&) const = default;
};

// install, run and the callbacks all happen on the one listener thread; stop may come from any
// thread, before or during run.
class KeyboardHook {
  public:
    virtual ~KeyboardHook() = default;

    // Connects and starts listening. The error says what failed.
    virtual std::expected<void, std::string> install() = 0;
    // Delivers every event to `on_event`, in order, until stop() (or the connection is lost).
    // The listener waits for the callback before it reads the next event.
    virtual void run(const std::function<void(const InputEvent&)>& on_event) = 0;
    // Makes run return soon (or return at once if it has not started).
    virtual void stop() = 0;
};

}  // namespace kivo
