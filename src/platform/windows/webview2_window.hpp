// The WebView2 shell's own records, shared by its files: one record per window (its Win32
// window, its controller once made, what was asked of it before that) and the shell's state.
// UI thread only, but for the mirror of labels and addresses.
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <wrl/client.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/tray.hpp"
#include "platform/windows/webview2_shell.hpp"
#include "platform/windows/win32_windows.hpp"

namespace kivo::platform {

using Microsoft::WRL::ComPtr;

struct PageWindow {
    std::string label;
    WindowOptions options;  // as the core gave them (asset pages at kivo://app/...)
    // Known only to this window's page API script: messages without it are not the API's.
    std::string secret;
    bool told_keyless = false;  // the log said once that messages without it are dropped
    HWND hwnd = nullptr;
    ComPtr<ICoreWebView2Controller> controller;
    ComPtr<ICoreWebView2> view;
    // The controller is made, the window's scripts are registered and its first load asked for.
    bool ready = false;
    // What was asked before that, applied in order once ready.
    std::vector<std::function<void(PageWindow&)>> pending;
    // Counts the documents the view committed: a reply meant for an earlier one is dropped.
    std::uint64_t document = 0;
    // The program's pages: events wait while no document of the page can take them (a load under
    // way, or the renderer gone until the page loads again) and go, in order, once it has loaded.
    static constexpr std::size_t MAX_WAITING_EVENTS = 256;
    bool page_loaded = false;
    std::deque<std::string> waiting_events;
    // Sign-in windows: the pop-ups they opened; a pop-up: the window that opened it.
    std::vector<std::string> popups;
    std::string opener;
    std::string document_title;  // pop-ups show it before the host
    bool secure = false;         // the shown document came over a verified HTTPS connection
};

struct WebView2Shell::State {
    Config config;
    ShellHandlers handlers;
    std::unique_ptr<Win32Windows> windows;
    ComPtr<ICoreWebView2Environment> environment;
    // Starting (again) and not answered yet.
    bool environment_pending = false;
    // Why there is none, once its start failed.
    std::string environment_error;
    std::map<std::string, std::shared_ptr<PageWindow>> pages;
    // Work on the shared profile asked for while no view exists yet.
    std::vector<std::function<void(ICoreWebView2*)>> profile_tasks;
    std::unique_ptr<Tray> tray;
    std::uint64_t popup_serial = 0;

    // What other threads may ask: the windows' current addresses.
    mutable std::mutex mirror_mutex;
    std::map<std::string, std::string> urls;

    // Callbacks that may come after the shell is gone hold this weakly; it dies first.
    std::shared_ptr<State*> self;

    std::shared_ptr<PageWindow> find(const std::string& label) const {
        auto it = pages.find(label);
        return it == pages.end() ? nullptr : it->second;
    }
    void remember_url(const std::string& label, const std::string& url) {
        std::lock_guard lock(mirror_mutex);
        if (auto it = urls.find(label); it != urls.end()) it->second = url;
    }
};

// What the runtime's handlers hold: the window weakly, and the shell through its weak self, so that
// a window closed, or a shell gone, turns every later event into nothing.
struct WindowRef {
    std::weak_ptr<WebView2Shell::State*> shell;
    std::weak_ptr<PageWindow> window;

    // The live window (with its view) and its shell, or nothing.
    std::pair<WebView2Shell::State*, std::shared_ptr<PageWindow>> get() const {
        auto s = shell.lock();
        auto w = window.lock();
        if (!s || !w || !w->view) return {nullptr, nullptr};
        return {*s, std::move(w)};
    }
};

// A string the runtime allocated for us, as UTF-8; the runtime's copy is freed.
std::string take_co_string(LPWSTR text);
// The address an event's arguments name (their Uri), or "" when they name none.
template <typename Args>
std::string uri_of(Args* args) {
    LPWSTR uri = nullptr;
    return SUCCEEDED(args->get_Uri(&uri)) ? take_co_string(uri) : std::string();
}
// "0x80004005", for logs and error texts.
std::string hresult_text(HRESULT hr);

// webview2_view.cpp: makes a window's controller from the environment and wires its view.
// `then` runs once the view is set up (its first load, or a pop-up handed to its opener);
// `failed` when no controller could be made.
void start_controller(WebView2Shell::State& state, const std::shared_ptr<PageWindow>& window,
                      std::function<void(PageWindow&)> then, std::function<void()> failed);
// Registers the window's scripts, then loads its first page and applies what was asked meanwhile.
void load_first_page(WebView2Shell::State& state, PageWindow& window);
// Sends the event script (JSON) to a window's page, or keeps it until the page has loaded.
void send_event(PageWindow& window, std::string json);
// The address a view shows, in the program's terms (asset pages as kivo://app/...).
std::string view_source(const PageWindow& window);

// webview2_shell.cpp: a window of the program's (the Win32 window and its record), without its
// controller yet. UI thread.
std::expected<std::shared_ptr<PageWindow>, std::string> make_page_window(
    WebView2Shell::State& state, const WindowOptions& options);
// webview2_shell.cpp: a process of the runtime failed under the window `label`.
void on_process_failed(WebView2Shell::State& state, const std::string& label,
                       COREWEBVIEW2_PROCESS_FAILED_KIND failure);

// webview2_sign_in.cpp: the guards of sign-in windows and their pop-ups.
void guard_sign_in(WebView2Shell::State& state, const std::shared_ptr<PageWindow>& window);

}  // namespace kivo::platform
