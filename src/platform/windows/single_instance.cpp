// The named mutex and the message-only window of the running instance.
#include "platform/windows/single_instance.hpp"

#include <windows.h>

#include <thread>

#include "platform/windows/wide_text.hpp"

namespace kivo::platform {
namespace {

// The request a later start sends, and the answer that says the running one took it.
constexpr UINT kActivate = WM_APP + 1;
// activate_running takes the request as delivered only when the reply equals this value. Any other
// reply, or no reply, counts as no answer.
constexpr LRESULT kActivated = 0x4B49;

}  // namespace

// The window's GWLP_USERDATA points at this State, so it must keep one address. Holding it by
// unique_ptr means that moving a SingleInstance does not move it.
struct SingleInstance::State {
    HANDLE mutex = nullptr;
    bool secondary = false;
    std::wstring window_class;
    HWND window = nullptr;
    std::function<void()> show;
    bool pending = false;

    // The window is destroyed before its class is unregistered. A secondary never registered the
    // class, so it skips that step. The mutex handle is closed last.
    ~State() {
        if (window != nullptr) DestroyWindow(window);
        if (!window_class.empty() && !secondary)
            UnregisterClassW(window_class.c_str(), GetModuleHandleW(nullptr));
        if (mutex != nullptr) CloseHandle(mutex);
    }

    // This runs on the claiming thread's message loop. Until on_activate supplies `show`, a
    // request is only marked pending. The reply is kActivated either way.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == kActivate) {
            auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (state != nullptr) {
                if (state->show)
                    state->show();
                else
                    state->pending = true;
            }
            return kActivated;
        }
        return DefWindowProcW(window, message, w, l);
    }
};

// The mutex is created unowned, because only whether it already exists matters. GetLastError must
// be read right after CreateMutexW, before any other call overwrites it.
std::expected<SingleInstance, std::string> SingleInstance::claim(std::string_view app_id) {
    auto state = std::make_unique<State>();
    const std::wstring id = widen(app_id);
    // A secondary derives the same class name from the same `app_id`, and that name is how it
    // finds the primary's window.
    state->window_class = id + L".instance";
    // "Local\": one Kivo per session, so that two users signed in at once each have theirs.
    state->mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + id).c_str());
    if (state->mutex == nullptr)
        return std::unexpected("cannot create the instance mutex (error " +
                               std::to_string(GetLastError()) + ")");
    state->secondary = GetLastError() == ERROR_ALREADY_EXISTS;
    if (state->secondary) return SingleInstance(std::move(state));

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = State::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = state->window_class.c_str();
    if (RegisterClassW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(std::string("cannot register the instance window class"));
    // With HWND_MESSAGE as the parent, the window is message-only: it is never shown.
    // FindWindowExW with HWND_MESSAGE can still find it.
    state->window = CreateWindowExW(0, state->window_class.c_str(), L"", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, window_class.hInstance, nullptr);
    if (state->window == nullptr)
        return std::unexpected(std::string("cannot create the instance window"));
    SetWindowLongPtrW(state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
    return SingleInstance(std::move(state));
}

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

bool SingleInstance::secondary() const {
    return state_->secondary;
}

// This polls every 50 ms until the window appears or the time runs out. Once the window is found
// there is a single SendMessageTimeoutW with whatever time remains, at least 1 ms. Example: with a
// 1000 ms timeout and the window found after 300 ms, about 700 ms are left for the answer.
std::expected<void, std::string> SingleInstance::activate_running(
    std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const HWND running =
            FindWindowExW(HWND_MESSAGE, nullptr, state_->window_class.c_str(), nullptr);
        if (running != nullptr) {
            // The running one may bring its settings window to the front: this start is the
            // user's own action, which lends it that right.
            DWORD process = 0;
            GetWindowThreadProcessId(running, &process);
            // Lets the running process, found through its window's thread, take the foreground.
            AllowSetForegroundWindow(process);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            DWORD_PTR answer = 0;
            // SMTO_ABORTIFHUNG returns at once, as a failure, when the running instance is hung.
            if (SendMessageTimeoutW(running, kActivate, 0, 0, SMTO_ABORTIFHUNG,
                                    static_cast<UINT>(std::max<long long>(left.count(), 1)),
                                    &answer) != 0 &&
                answer == static_cast<DWORD_PTR>(kActivated))
                return {};
            return std::unexpected(std::string("the running Kivo does not answer"));
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::unexpected(std::string("the running Kivo has no window yet"));
        // Still starting: its window comes right after its mutex.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// A request marked pending is delivered right away on the caller's thread. Passing an empty
// function leaves later requests pending.
void SingleInstance::on_activate(std::function<void()> show) {
    state_->show = std::move(show);
    if (state_->pending && state_->show) {
        state_->pending = false;
        state_->show();
    }
}

}  // namespace kivo::platform
