// The low-level hooks: what each event means to the gesture recogniser, and, under Wine on a
// private X display, keys sent by another source (SendInput without the program's mark) coming
// out of the real hook and the real recogniser as the right actions, while the program's own
// marked keys make none.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

#include "hotkeys/keyboard_listener.hpp"
#include "kit/sync.hpp"
#include "platform/windows/low_level_hook.hpp"
#include "platform/windows/sendinput_key_sender.hpp"

namespace kivo {
namespace {

using namespace std::chrono_literals;

TEST(LowLevelHook, EventsAsTheRecogniserSeesThem) {
    struct Case {
        WPARAM message;
        DWORD virtual_key;
        DWORD flags;
        ULONG_PTR extra;
        std::optional<InputEvent> expected;
    };
    const Case cases[] = {
        {WM_KEYDOWN, VK_RCONTROL, 0, 0, InputEvent{InputKind::Press, Key::RightCtrl}},
        {WM_KEYUP, VK_RCONTROL, LLKHF_UP, 0, InputEvent{InputKind::Release, Key::RightCtrl}},
        {WM_KEYDOWN, VK_LCONTROL, 0, 0, InputEvent{InputKind::Press, Key::LeftCtrl}},
        {WM_KEYDOWN, VK_RSHIFT, 0, 0, InputEvent{InputKind::Press, Key::RightShift}},
        {WM_KEYDOWN, VK_LSHIFT, 0, 0, InputEvent{InputKind::Press, Key::Other}},
        {WM_KEYDOWN, VK_ESCAPE, 0, 0, InputEvent{InputKind::Press, Key::Escape}},
        {WM_KEYDOWN, 'V', 0, 0, InputEvent{InputKind::Press, Key::Other}},
        // With Alt held keys come as system keys; they still count.
        {WM_SYSKEYDOWN, VK_RCONTROL, LLKHF_ALTDOWN, 0,
         InputEvent{InputKind::Press, Key::RightCtrl}},
        {WM_SYSKEYUP, VK_LCONTROL, LLKHF_UP, 0, InputEvent{InputKind::Release, Key::LeftCtrl}},
        // Injected by another program: a key like any other. Injected by this one: none.
        {WM_KEYDOWN, VK_RCONTROL, LLKHF_INJECTED, 0, InputEvent{InputKind::Press, Key::RightCtrl}},
        {WM_KEYDOWN, VK_RCONTROL, LLKHF_INJECTED, platform::kInjectedMark, std::nullopt},
        // The mark alone, without the system's injected flag, is someone's real key.
        {WM_KEYDOWN, VK_RCONTROL, 0, platform::kInjectedMark,
         InputEvent{InputKind::Press, Key::RightCtrl}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "message " << c.message << " key " << c.virtual_key);
        KBDLLHOOKSTRUCT event{};
        event.vkCode = c.virtual_key;
        event.flags = c.flags;
        event.dwExtraInfo = c.extra;
        EXPECT_EQ(platform::keyboard_event(c.message, event), c.expected);
    }
    EXPECT_EQ(platform::mouse_event(WM_RBUTTONDOWN), (InputEvent{InputKind::Mouse, Key::Other}));
    EXPECT_EQ(platform::mouse_event(WM_XBUTTONUP), (InputEvent{InputKind::Mouse, Key::Other}));
    EXPECT_EQ(platform::mouse_event(WM_MOUSEMOVE), std::nullopt);
    EXPECT_EQ(platform::mouse_event(WM_MOUSEWHEEL), std::nullopt);
}

// Sends key events as another program would (or, with `mark`, as this program does).
void send(std::vector<std::pair<WORD, bool>> keys, ULONG_PTR mark = 0) {
    for (auto [virtual_key, down] : keys) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = virtual_key;
        in.ki.dwFlags =
            (down ? 0 : KEYEVENTF_KEYUP) | (virtual_key == VK_RCONTROL ? KEYEVENTF_EXTENDEDKEY : 0);
        in.ki.dwExtraInfo = mark;
        ASSERT_EQ(SendInput(1, &in, sizeof in), 1u);
        std::this_thread::sleep_for(30ms);
    }
}

std::vector<Action> actions_within(Receiver<Action>& rx, std::chrono::milliseconds limit) {
    std::vector<Action> out;
    const auto deadline = system_clock().now() + limit;
    for (std::optional<Action> a; rx.recv_until(system_clock(), deadline, a) == RecvStatus::Value;)
        out.push_back(*a);
    return out;
}

TEST(LowLevelHook, GesturesThroughTheRealHookAndRecogniser) {
    auto [tx, rx] = make_channel<Action>();
    auto listener = start_keyboard_listener(platform::make_low_level_hook(), std::move(tx));
    ASSERT_TRUE(listener.wait_started());

    // Hold Right Ctrl past HOLD_MIN: dictation while held.
    send({{VK_RCONTROL, true}});
    std::this_thread::sleep_for(450ms);
    send({{VK_RCONTROL, false}});
    EXPECT_EQ(actions_within(rx, 300ms), (std::vector{Action::TalkStart, Action::TalkStop}));

    // Tap: hands-free; the next press ends it.
    send({{VK_RCONTROL, true}, {VK_RCONTROL, false}});
    EXPECT_EQ(actions_within(rx, 300ms), std::vector{Action::TalkStart});
    send({{VK_RCONTROL, true}, {VK_RCONTROL, false}});
    EXPECT_EQ(actions_within(rx, 300ms), std::vector{Action::TalkStop});
    std::this_thread::sleep_for(500ms);  // past the double-tap window

    send({{VK_LCONTROL, true}, {VK_LCONTROL, false}, {VK_LCONTROL, true}, {VK_LCONTROL, false}});
    EXPECT_EQ(actions_within(rx, 300ms), std::vector{Action::Translate});
    std::this_thread::sleep_for(500ms);

    send({{VK_RSHIFT, true}, {VK_RSHIFT, false}, {VK_RSHIFT, true}, {VK_RSHIFT, false}});
    EXPECT_EQ(actions_within(rx, 300ms), std::vector{Action::Listen});
    std::this_thread::sleep_for(500ms);

    // The program's own keys (a transcript being typed) make no gesture.
    send({{VK_RCONTROL, true}, {VK_RCONTROL, false}}, platform::kInjectedMark);
    send({{VK_LCONTROL, true}, {VK_LCONTROL, false}, {VK_LCONTROL, true}, {VK_LCONTROL, false}},
         platform::kInjectedMark);
    EXPECT_EQ(actions_within(rx, 500ms), std::vector<Action>{});

    listener.stop();
}

}  // namespace
}  // namespace kivo
