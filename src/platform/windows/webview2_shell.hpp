// The Shell port on Win32 windows hosting WebView2 controllers: every window's page comes from the
// program's one environment (one browser profile), the program's own pages are served from the
// embedded files under one fixed origin, the page API travels over the web message channel, and
// the tray is the notification-area icon. Create it on the thread that runs the message loop
// (a COM single-threaded apartment).
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "kit/embedded.hpp"
#include "platform/shell.hpp"
#include "platform/windows/webview2_environment.hpp"

namespace kivo::platform {

class WebView2Shell final : public Shell {
  public:
    // Starts making the environment; calls `ready` once, later, on the UI thread's message loop,
    // or answers a failure at once (and then never calls `ready`). The program passes
    // start_webview2_environment with its loader and profile folder; tests pass their double.
    using StartEnvironment =
        std::function<std::expected<void, WebView2Failure>(WebView2EnvironmentReady ready)>;

    struct Config {
        // Files served under the program's own origin, at their names.
        std::span<const embedded::Entry> pages;
        // PNG images of the application icon (any sizes), for the windows' icons.
        std::span<const embedded::Entry> icons;
        StartEnvironment start_environment;
        // The web views' developer tools (the debug mode).
        bool developer_tools = false;
    };

    // On the UI thread, before its loop runs. Windows asked for before the environment is ready
    // exist at once as Win32 windows; their pages load once it is.
    static std::expected<std::shared_ptr<WebView2Shell>, std::string> create(Config config);
    ~WebView2Shell() override;
    WebView2Shell(const WebView2Shell&) = delete;
    WebView2Shell& operator=(const WebView2Shell&) = delete;

    // Set before the first window exists.
    void set_handlers(ShellHandlers handlers);
    // Runs the message loop until quit(); returns the exit code given to quit.
    int run_loop();
    // The Win32 window of `label` (pop-ups included), or null. UI thread only; for tests.
    HWND handle(const std::string& label) const;

    std::expected<void, std::string> create_window(const WindowOptions& options) override;
    bool has_window(const std::string& label) const override;
    void show(const std::string& label) override;
    void hide(const std::string& label) override;
    void unminimize(const std::string& label) override;
    void focus(const std::string& label) override;
    void close(const std::string& label) override;
    void set_size(const std::string& label, int width, int height) override;
    void set_position(const std::string& label, int x, int y) override;
    std::optional<DisplayInfo> primary_display() const override;
    void emit(const std::string& label, const std::string& name,
              const nlohmann::json& payload) override;
    void eval(const std::string& label, const std::string& script) override;
    void navigate(const std::string& label, const std::string& url) override;
    void reload(const std::string& label) override;
    std::optional<std::string> current_url(const std::string& label) const override;
    void set_cookie(const std::string& name, const std::string& value, const std::string& domain,
                    const std::string& path, bool secure, bool http_only,
                    std::optional<std::int64_t> expires_unix,
                    std::function<void(std::expected<void, std::string>)> done) override;
    void clear_browsing_data(std::function<void(std::expected<void, std::string>)> done) override;
    std::expected<void, std::string> create_tray(const TrayOptions& options) override;
    void set_tray_item_enabled(TrayEvent item, bool enabled) override;
    void post(std::function<void()> task) override;
    void quit(int code) override;

    struct State;  // the windows, their controllers and the environment; UI thread only

  private:
    explicit WebView2Shell(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kivo::platform
