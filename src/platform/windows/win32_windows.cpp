#include "platform/windows/win32_windows.hpp"

#include <algorithm>
#include <utility>

#include "kit/sync.hpp"
#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

namespace {

constexpr wchar_t kWindowClass[] = L"KivoWindow";
constexpr wchar_t kQueueClass[] = L"KivoUiQueue";
constexpr UINT kDrainMessage = WM_APP + 1;
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

std::string last_error_text(const char* what) {
    return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

// The outer size of a window whose client area is width × height at `dpi`.
SIZE outer_size(const Win32Windows::Window& w, int width, int height, UINT dpi);

}  // namespace

struct Win32Windows::Window {
    Win32Windows* host = nullptr;
    std::string label;
    HWND hwnd = nullptr;
    WindowStyles styles;
    bool focusable = true;
};

namespace {

SIZE outer_size(const Win32Windows::Window& w, int width, int height, UINT dpi) {
    RECT r{0, 0, std::max(1, width), std::max(1, height)};
    AdjustWindowRectExForDpi(&r, w.styles.style, FALSE, w.styles.ex_style, dpi);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

UINT dpi_of(HWND hwnd) {
    const UINT dpi = GetDpiForWindow(hwnd);
    return dpi == 0 ? kDefaultDpi : dpi;
}

}  // namespace

WindowStyles window_styles(const WindowOptions& o) {
    WindowStyles s;
    // WS_CLIPCHILDREN: the hosted web view paints its own child window; the frame must not
    // paint over it.
    s.style = (o.decorations ? WS_OVERLAPPEDWINDOW : WS_POPUP) | WS_CLIPCHILDREN;
    if (o.always_on_top) s.ex_style |= WS_EX_TOPMOST;
    // A tool window gets no taskbar button (and no Alt+Tab entry), which is what the HUD and
    // the hidden pages want.
    if (o.skip_taskbar) s.ex_style |= WS_EX_TOOLWINDOW;
    // Clicks and shows never make it the foreground window: the user's text field keeps focus.
    if (!o.focus) s.ex_style |= WS_EX_NOACTIVATE;
    // `transparent` and `opacity` are no window styles: a layered window (WS_EX_LAYERED) does not
    // show a windowed WebView2's content, so a see-through page is the web view's own business
    // (a background colour with alpha 0).
    return s;
}

int to_physical(int logical, UINT dpi) {
    return MulDiv(logical, static_cast<int>(dpi), static_cast<int>(kDefaultDpi));
}

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kDrainMessage) {
        auto* host = reinterpret_cast<Win32Windows*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (host) host->drain_queue();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* w = static_cast<Win32Windows::Window*>(create->lpCreateParams);
        w->hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    }
    auto* w = reinterpret_cast<Win32Windows::Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w) return DefWindowProcW(hwnd, message, wparam, lparam);
    Win32Windows& host = *w->host;
    switch (message) {
        case WM_CLOSE: {
            const std::string label = w->label;
            auto& ask = host.events_.on_close_requested;
            if (!ask || ask(label)) {
                // The handler may have closed it already.
                if (host.find(label)) DestroyWindow(hwnd);
            }
            return 0;
        }
        case WM_SIZE:
            if (host.events_.on_resized)
                host.events_.on_resized(w->label, LOWORD(lparam), HIWORD(lparam));
            break;
        case WM_MOVE:
            if (host.events_.on_moved) host.events_.on_moved(w->label);
            break;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: take the size Windows suggests for it, which
            // keeps the logical size.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            if (host.events_.on_destroying) host.events_.on_destroying(w->label);
            break;
        case WM_NCDESTROY: {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            const std::string label = w->label;
            {
                std::lock_guard lock(host.labels_mutex_);
                host.labels_.erase(label);
            }
            host.windows_.erase(label);  // deletes w
            if (host.events_.on_destroyed) host.events_.on_destroyed(label);
            return DefWindowProcW(hwnd, message, wparam, lparam);
        }
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

std::expected<std::unique_ptr<Win32Windows>, std::string> Win32Windows::create(Events events) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The application icon (resource 1), where the program has one.
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(last_error_text("RegisterClassExW"));
    WNDCLASSEXW queue_class{};
    queue_class.cbSize = sizeof queue_class;
    queue_class.lpfnWndProc = queue_procedure;
    queue_class.hInstance = instance;
    queue_class.lpszClassName = kQueueClass;
    if (!RegisterClassExW(&queue_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected(last_error_text("RegisterClassExW"));
    // A message-only window receives the posted tasks' wake-ups: unlike thread messages, they
    // are not lost while a modal loop (a menu, a message box, a window being dragged) runs.
    HWND queue = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
    if (!queue) return std::unexpected(last_error_text("CreateWindowExW (queue)"));
    std::unique_ptr<Win32Windows> host(new Win32Windows(std::move(events), queue));
    SetWindowLongPtrW(queue, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));
    return host;
}

Win32Windows::Win32Windows(Events events, HWND queue_window)
    : events_(std::move(events)),
      ui_thread_(std::this_thread::get_id()),
      queue_window_(queue_window) {}

Win32Windows::~Win32Windows() {
    // Destroying a window erases it from the map: take the handles first.
    std::vector<HWND> handles;
    for (const auto& [label, w] : windows_) handles.push_back(w->hwnd);
    events_ = {};
    for (HWND h : handles) DestroyWindow(h);
    SetWindowLongPtrW(queue_window_, GWLP_USERDATA, 0);
    DestroyWindow(queue_window_);
}

Win32Windows::Window* Win32Windows::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

HWND Win32Windows::handle(const std::string& label) const {
    Window* w = find(label);
    return w ? w->hwnd : nullptr;
}

bool Win32Windows::has_window(const std::string& label) const {
    std::lock_guard lock(labels_mutex_);
    return labels_.contains(label);
}

std::expected<void, std::string> Win32Windows::create_window(const WindowOptions& options) {
    if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
    {
        // Claimed now, so that has_window answers at once and a second request fails.
        std::lock_guard lock(labels_mutex_);
        if (!labels_.insert(options.label).second)
            return std::unexpected("a window labelled " + options.label + " already exists");
    }
    auto release = [this, &options] {
        std::lock_guard lock(labels_mutex_);
        labels_.erase(options.label);
    };
    if (on_ui_thread()) {
        auto made = create_window_now(options);
        if (!made) release();
        return made;
    }
    using Outcome = std::expected<void, std::string>;
    auto [answer_tx, answer_rx] = make_oneshot<Outcome>();
    post([this, options, answer = std::make_shared<OneShotSender<Outcome>>(std::move(answer_tx))] {
        auto made = create_window_now(options);
        if (!made) {
            std::lock_guard lock(labels_mutex_);
            labels_.erase(options.label);
        }
        answer->send(std::move(made));
    });
    auto outcome = answer_rx.recv();
    if (!outcome) {
        release();
        return std::unexpected("the UI thread ended before window " + options.label + " was made");
    }
    return *outcome;
}

std::expected<void, std::string> Win32Windows::create_window_now(const WindowOptions& o) {
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->host = this;
    w->label = o.label;
    w->styles = window_styles(o);
    w->focusable = o.focus;
    windows_[o.label] = std::move(owned);
    // Made at its final size only once its monitor (and so its DPI) is known.
    HWND hwnd =
        CreateWindowExW(w->styles.ex_style, kWindowClass, widen(o.title).c_str(), w->styles.style,
                        0, 0, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), w);
    if (!hwnd) {
        windows_.erase(o.label);
        return std::unexpected(last_error_text("CreateWindowExW"));
    }
    // No position is asked for: start in the middle of the primary display's work area.
    const UINT dpi = dpi_of(hwnd);
    const SIZE size = outer_size(*w, to_physical(o.width, dpi), to_physical(o.height, dpi), dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int x = area.left + std::max(0L, (area.right - area.left - size.cx) / 2);
    const int y = area.top + std::max(0L, (area.bottom - area.top - size.cy) / 2);
    SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    if (o.visible) ShowWindow(hwnd, o.focus ? SW_SHOW : SW_SHOWNA);
    return {};
}

void Win32Windows::show(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) ShowWindow(w->hwnd, w->focusable ? SW_SHOW : SW_SHOWNA);
    });
}

void Win32Windows::hide(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) ShowWindow(w->hwnd, SW_HIDE);
    });
}

void Win32Windows::unminimize(const std::string& label) {
    on_ui([this, label] {
        Window* w = find(label);
        if (w && IsIconic(w->hwnd))
            ShowWindow(w->hwnd, w->focusable ? SW_RESTORE : SW_SHOWNOACTIVATE);
    });
}

void Win32Windows::focus(const std::string& label) {
    on_ui([this, label] {
        // A window made never to take the focus keeps that promise here too. Windows may refuse
        // the foreground to a program the user is not using; the taskbar button flashes then.
        Window* w = find(label);
        if (!w || !w->focusable) return;
        if (IsIconic(w->hwnd)) ShowWindow(w->hwnd, SW_RESTORE);
        SetForegroundWindow(w->hwnd);
    });
}

void Win32Windows::close(const std::string& label) {
    on_ui([this, label] {
        if (Window* w = find(label)) DestroyWindow(w->hwnd);  // WM_NCDESTROY forgets it
    });
}

void Win32Windows::set_size(const std::string& label, int width, int height) {
    on_ui([this, label, width, height] {
        Window* w = find(label);
        if (!w) return;
        const SIZE size = outer_size(*w, width, height, dpi_of(w->hwnd));
        SetWindowPos(w->hwnd, nullptr, 0, 0, size.cx, size.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void Win32Windows::set_position(const std::string& label, int x, int y) {
    on_ui([this, label, x, y] {
        if (Window* w = find(label))
            SetWindowPos(w->hwnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

std::optional<DisplayInfo> Win32Windows::primary_display() const {
    // Both calls answer on any thread.
    HMONITOR primary = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!primary || !GetMonitorInfoW(primary, &info)) return std::nullopt;
    // The monitor's own DPI needs shcore's GetDpiForMonitor; the system DPI is the primary
    // monitor's for a per-monitor aware program, and 96 for an unaware one, which Windows scales.
    const UINT dpi = GetDpiForSystem();
    const RECT& r = info.rcMonitor;
    return DisplayInfo{r.left, r.top, r.right - r.left, r.bottom - r.top,
                       static_cast<double>(dpi == 0 ? kDefaultDpi : dpi) / kDefaultDpi};
}

void Win32Windows::on_ui(std::function<void()> task) {
    if (on_ui_thread())
        task();
    else
        post(std::move(task));
}

void Win32Windows::post(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    if (drain_posted_) return;
    // One wake-up for however many tasks are queued: the message queue's limit (10,000
    // messages) is never reached by a burst of tasks.
    // Should the post fail (the window is being destroyed), the task waits for the next one.
    drain_posted_ = PostMessageW(queue_window_, kDrainMessage, 0, 0) != FALSE;
}

void Win32Windows::drain_queue() {
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(queue_mutex_);
        tasks.swap(queue_);
        drain_posted_ = false;
    }
    for (auto& t : tasks) t();
}

int Win32Windows::run_loop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exit_code_;
}

void Win32Windows::quit(int code) {
    on_ui([this, code] {
        exit_code_ = code;
        PostQuitMessage(code);
    });
}

}  // namespace kivo::platform
