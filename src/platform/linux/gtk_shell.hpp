// The Shell port on GTK 3 and WebKitGTK 4.1: windows with web views, the program's own kivo://
// scheme, the page API and its message channel, the shared browser profile, the tray and the
// UI-thread queue. Create it on the thread that runs the GTK main loop, after gtk_init.
#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "kit/embedded.hpp"
#include "platform/shell.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace kivo::platform {

class Tray;
class RelayLine;

class GtkShell final : public Shell {
  public:
    struct Config {
        // Files served at kivo://app/<name>.
        std::span<const embedded::Entry> pages;
        // PNG images of the application icon (any sizes): window icon and tray icon.
        std::span<const embedded::Entry> icons;
        // The browser profile: cookies, storage and caches of every window.
        std::filesystem::path data_dir;
        std::filesystem::path cache_dir;
        // Developer tools in the web views.
        bool developer_extras = false;
        // The folder of the web-process extension that gives bridge pages their direct lines;
        // empty: none (the pages use eval and the page API alone).
        std::filesystem::path web_extensions_dir;
    };
    // The profile folders under the user's XDG data and cache folders.
    static Config default_config(std::span<const embedded::Entry> pages,
                                 std::span<const embedded::Entry> icons);

    explicit GtkShell(Config config);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Set before the first window exists.
    void set_handlers(ShellHandlers handlers);
    // Runs the GTK main loop until quit(); returns the exit code given to quit.
    int run_loop();
    // The web view of a window, for tests that look inside pages. UI thread only.
    WebKitWebView* web_view(const std::string& label) const;
    // True on the thread that made the shell and runs its main loop (also before the loop runs).
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

    std::expected<void, std::string> create_window(const WindowOptions& options) override;
    void preload(const WindowOptions& options) override;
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
    bool relay_call(const std::string& label, std::string_view object, std::string_view method,
                    std::string_view args_json,
                    std::optional<std::span<const std::uint8_t>> bytes) override;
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

    struct Window;  // one window and its web view; UI thread only

  private:
    // Runs `task` now on the UI thread, or queues it from any other thread.
    void on_ui(std::function<void()> task);
    static int drain_queue(void* self);
    std::expected<void, std::string> create_window_now(const WindowOptions& options);
    // A window's web view, its page API, scripts and page signals, without the window.
    std::expected<std::unique_ptr<Window>, std::string> make_view(const WindowOptions& options);
    void drop_preloaded(std::unique_ptr<Window> w);
    Window* find(const std::string& label) const;
    // Gives a window shown after a hide its opacity back, unless it was hidden or shown again
    // since the show `generation`.
    void reveal(const std::string& label, std::uint64_t generation);
    void forget(const std::string& label);
    void remember_url(const std::string& label, const std::string& url);
    void refresh_display();
    std::shared_ptr<RelayLine> line_of(const std::string& label) const;
    void set_line(Window& w, std::shared_ptr<RelayLine> line);

    // The GObject signal handlers, in gtk_shell.cpp.
    friend struct ShellSignals;

    Config config_;
    ShellHandlers handlers_;
    std::thread::id ui_thread_;
    WebKitWebsiteDataManager* data_manager_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    // Views loading ahead of their windows (preload), by the label they will have.
    std::map<std::string, std::unique_ptr<Window>> preloaded_;
    std::unique_ptr<Tray> tray_;
    int exit_code_ = 0;

    // What other threads may ask about: labels and current addresses, and the primary display.
    mutable std::mutex mirror_mutex_;
    std::map<std::string, std::string> urls_;
    std::optional<DisplayInfo> display_;
    // The bridge pages' direct lines, for the threads that send down them.
    std::map<std::string, std::shared_ptr<RelayLine>> lines_;

    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    bool drain_scheduled_ = false;

    // Callbacks that may come after the shell is gone (a page's late answer, a timer) hold this
    // weakly; it dies first in the destructor.
    std::shared_ptr<GtkShell*> self_ = std::make_shared<GtkShell*>(this);
};

}  // namespace kivo::platform
