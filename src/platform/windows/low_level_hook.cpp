// Low-level keyboard and mouse hooks with their message loop.
#include "platform/windows/low_level_hook.hpp"

#include <atomic>
#include <functional>
#include <string>

#include "platform/windows/sendinput_key_sender.hpp"

namespace kivo::platform {

// Only these four keys get their own Key; every other virtual key, left Shift included, maps to
// Key::Other.
Key key_of_virtual_key(DWORD virtual_key) {
    switch (virtual_key) {
        case VK_LCONTROL:
            return Key::LeftCtrl;
        case VK_RCONTROL:
            return Key::RightCtrl;
        case VK_RSHIFT:
            return Key::RightShift;
        case VK_ESCAPE:
            return Key::Escape;
        default:
            return Key::Other;
    }
}

std::optional<InputEvent> keyboard_event(WPARAM message, const KBDLLHOOKSTRUCT& event) {
    // Injected input carrying kInjectedMark in dwExtraInfo is dropped so that it is not reported
    // as typing; injected input without the mark still passes.
    if ((event.flags & LLKHF_INJECTED) != 0 && event.dwExtraInfo == kInjectedMark)
        return std::nullopt;
    // Keys pressed with Alt held arrive as the WM_SYS* messages and count as ordinary presses and
    // releases.
    switch (message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            return InputEvent{InputKind::Press, key_of_virtual_key(event.vkCode)};
        case WM_KEYUP:
        case WM_SYSKEYUP:
            return InputEvent{InputKind::Release, key_of_virtual_key(event.vkCode)};
        default:
            return std::nullopt;
    }
}

// Each press or release of any button becomes one Mouse event; moves and wheel turns give nothing.
std::optional<InputEvent> mouse_event(WPARAM message) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            return InputEvent{InputKind::Mouse, Key::Other};
        default:
            return std::nullopt;
    }
}

namespace {

struct HookDeleter {
    void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};
using HookPtr = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookDeleter>;

// The hook procedures are plain functions called on the thread that installed them: they find
// that thread's listener here.
thread_local const std::function<void(const InputEvent&)>* current_callback = nullptr;

LRESULT CALLBACK on_keyboard(int code, WPARAM message, LPARAM data) {
    // Codes below HC_ACTION are only passed on; a null callback means no run() is in progress on
    // this thread.
    if (code == HC_ACTION && current_callback != nullptr) {
        if (auto event = keyboard_event(message, *reinterpret_cast<const KBDLLHOOKSTRUCT*>(data)))
            (*current_callback)(*event);
    }
    // Always chained on and never swallowed, so the listener only observes input.
    return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK on_mouse(int code, WPARAM message, LPARAM data) {
    if (code == HC_ACTION && current_callback != nullptr) {
        if (auto event = mouse_event(message)) (*current_callback)(*event);
    }
    return CallNextHookEx(nullptr, code, message, data);
}

class LowLevelHook final : public KeyboardHook {
  public:
    std::expected<void, std::string> install() override {
        // Kept so that stop() on another thread can post WM_QUIT here; run() must follow on this
        // same thread, the one the hooks deliver to.
        thread_id_ = GetCurrentThreadId();
        // Makes this thread's message queue, so that stop() can post to it from now on.
        MSG msg;
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        const HINSTANCE module = GetModuleHandleW(nullptr);
        keyboard_.reset(SetWindowsHookExW(WH_KEYBOARD_LL, on_keyboard, module, 0));
        if (!keyboard_)
            return std::unexpected("cannot install the keyboard hook (error " +
                                   std::to_string(GetLastError()) + ")");
        mouse_.reset(SetWindowsHookExW(WH_MOUSE_LL, on_mouse, module, 0));
        if (!mouse_)
            return std::unexpected("cannot install the mouse hook (error " +
                                   std::to_string(GetLastError()) + ")");
        installed_.store(true);
        return {};
    }

    void run(const std::function<void(const InputEvent&)>& on_event) override {
        // Returns at once when install() failed or stop() already ran, so a stop that comes before
        // run never leaves it waiting.
        if (!installed_.load() || stopped_.load()) return;
        current_callback = &on_event;
        // The hooks are called from inside GetMessage: the loop is what delivers them.
        MSG msg;
        // GetMessageW gives 0 on WM_QUIT and -1 on error; either ends the loop, as does stopped_
        // being set.
        while (!stopped_.load() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // Unhooked on this thread as soon as the loop ends, so no hook runs after the callback
        // pointer is cleared.
        current_callback = nullptr;
        keyboard_.reset();
        mouse_.reset();
    }

    void stop() override {
        stopped_.store(true);
        // Without install() there is no queue to wake, but stopped_ is still set, so a later run()
        // returns at once.
        if (installed_.load()) PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }

  private:
    DWORD thread_id_ = 0;
    std::atomic<bool> installed_{false};
    std::atomic<bool> stopped_{false};
    HookPtr keyboard_;
    HookPtr mouse_;
};

}  // namespace

// Nothing is hooked yet: install() comes first, then run() on the same thread.
std::unique_ptr<KeyboardHook> make_low_level_hook() {
    return std::make_unique<LowLevelHook>();
}

}  // namespace kivo::platform
