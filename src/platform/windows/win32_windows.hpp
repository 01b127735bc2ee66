// The Win32 side of the shell's windows: top-level windows made from WindowOptions, their show,
// hide, focus, size, position and close, the primary display, and the UI thread's task queue with
// its message loop. It knows nothing of what a window hosts: the web-view shell puts its
// controller in the client area and follows the size and close events.
#pragma once

#include <windows.h>

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/shell.hpp"

namespace kivo::platform {

struct WindowStyles {
    DWORD style = 0;
    DWORD ex_style = 0;
};
// The Win32 styles that give a window its options.
WindowStyles window_styles(const WindowOptions& options);
// Logical pixels (96 per inch) at `dpi`, rounded to the nearest physical pixel.
int to_physical(int logical, UINT dpi);

class Win32Windows {
  public:
    // Called on the UI thread.
    struct Events {
        // The user (or the system) asks a window to close: true lets it close. Unset: it closes.
        std::function<bool(const std::string& label)> on_close_requested;
        // The client area's new size in physical pixels, also once when the window is made.
        std::function<void(const std::string& label, int width, int height)> on_resized;
        // The window moved on the screen (its client area's top-left corner). Optional.
        std::function<void(const std::string& label)> on_moved;
        // The window is being destroyed: its child windows still exist. Optional.
        std::function<void(const std::string& label)> on_destroying;
        // The window is gone (closed by either side); its label is free again.
        std::function<void(const std::string& label)> on_destroyed;
    };

    // On the thread that will run the message loop: it becomes the UI thread.
    static std::expected<std::unique_ptr<Win32Windows>, std::string> create(Events events);
    ~Win32Windows();
    Win32Windows(const Win32Windows&) = delete;
    Win32Windows& operator=(const Win32Windows&) = delete;

    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

    // From any thread; from another thread it waits for the UI thread's answer.
    std::expected<void, std::string> create_window(const WindowOptions& options);
    bool has_window(const std::string& label) const;
    // The window's handle, or null. UI thread only.
    HWND handle(const std::string& label) const;

    // From any thread, posted to the UI thread in request order; a missing window is ignored.
    void show(const std::string& label);
    void hide(const std::string& label);
    void unminimize(const std::string& label);
    void focus(const std::string& label);
    // Destroys the window without asking on_close_requested.
    void close(const std::string& label);
    // The client area's size and the window's top-left corner, in physical pixels.
    void set_size(const std::string& label, int width, int height);
    void set_position(const std::string& label, int x, int y);
    std::optional<DisplayInfo> primary_display() const;

    // Runs `task` on the UI thread, after every task requested before it.
    void post(std::function<void()> task);
    // Runs `task` now when on the UI thread, else posts it.
    void on_ui(std::function<void()> task);
    // Runs the message loop until quit(); returns the code given to quit.
    int run_loop();
    void quit(int code);

    struct Window;  // UI thread only

  private:
    Win32Windows(Events events, HWND queue_window);
    std::expected<void, std::string> create_window_now(const WindowOptions& options);
    Window* find(const std::string& label) const;
    void drain_queue();
    friend LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
    friend LRESULT CALLBACK queue_procedure(HWND, UINT, WPARAM, LPARAM);

    Events events_;
    std::thread::id ui_thread_;
    HWND queue_window_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    int exit_code_ = 0;

    // The labels of the windows that exist or are being made, for other threads.
    mutable std::mutex labels_mutex_;
    std::set<std::string> labels_;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_posted_ = false;
};

}  // namespace kivo::platform
