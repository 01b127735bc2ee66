// The Shell port: what the core needs from the desktop's windows, web views, tray and display,
// and the way the desktop hands page commands and window events back to the core.
// Implemented on GTK/WebKitGTK in platform/linux; faked in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// What a new window shows and how it behaves. Sizes are logical pixels.
struct WindowOptions {
    std::string label;  // "main", "hud", "bridge-claude", "login-grok", ...
    std::string url;    // an asset page ("kivo://app/index.html") or a remote address
    std::string title = "Kivo";
    int width = 800;
    int height = 600;
    bool visible = true;
    bool transparent = false;
    // The whole window's opacity, 0 … 1, where the desktop composites windows: how a transparent
    // window shows a translucent panel that its page paints opaque.
    double opacity = 1.0;
    bool decorations = true;
    bool always_on_top = false;
    bool focus = true;  // take the focus when created or shown
    bool skip_taskbar = false;
    // Pages of the program (asset windows) and bridge windows get the invoke/listen functions;
    // sign-in windows get nothing.
    enum class Kind { Asset, Bridge, SignIn } kind = Kind::Asset;
    // Scripts run at document start in the window's pages (bridge windows: in their own world).
    std::vector<std::string> init_scripts;
    // Sign-in windows: their title also names the host of the page they show (and says when it
    // is not secure); they and their pop-ups go only to HTTPS addresses and these origins; a
    // page opens a pop-up only when the user asks for it, and a pop-up opens none.
    std::vector<std::string> extra_origins;
};

// The primary display in physical pixels.
struct DisplayInfo {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
};

// A page command as the shell received it, before any check.
struct CommandCall {
    std::string label;  // the calling window
    std::string url;    // the calling page's current address
    std::string command;
    nlohmann::json args;  // the argument object
};
using CommandResult = std::expected<nlohmann::json, std::string>;

// Started: a new load began (the old document still runs until the new one is committed).
// Committed: the new document replaced the old one; what the page says from here on is the new
// document's. Finished: it has loaded (or failed to).
enum class PageLoad { Started, Committed, Finished };
enum class TrayEvent { LeftClickUp, MenuSettings, MenuCopyLastDictation, MenuQuit };

// The tray icon (the icon itself is the application icon) and its menu, in order.
struct TrayOptions {
    std::string id = "kivo";
    std::string tooltip = "Kivo";
    struct Item {
        TrayEvent event;  // one of the Menu… events
        std::string text;
        bool enabled = true;  // a greyed-out item cannot be chosen
    };
    std::vector<Item> items;
};

// What the core gives the shell to call back. Called on the UI thread.
struct ShellHandlers {
    // Answers a page command; the answer may come later, from any thread.
    std::function<void(CommandCall, std::function<void(CommandResult)> reply)> on_command;
    std::function<void(const std::string& label, const std::string& url, PageLoad)> on_page_load;
    // The window's web process ended by itself (a crash, the memory limit): its page is blank
    // and its scripts are gone until the page loads again. Optional.
    std::function<void(const std::string& label)> on_web_process_ended;
    // The direct line to a bridge window's page gave up (a page that stopped reading, a record
    // over the bound, a peer that hung up): what was queued on it is lost. Optional.
    std::function<void(const std::string& label)> on_relay_line_lost;
    // Returns true to let the window close, false to cancel the close.
    std::function<bool(const std::string& label)> on_close_requested;
    std::function<void(TrayEvent)> on_tray;
};

// Every operation may be called from any thread; calls from other threads are posted to the UI
// thread in request order and do not block the caller, except create_window, which waits for the
// UI thread's answer. Operations on a missing window do nothing.
class Shell {
  public:
    virtual ~Shell() = default;

    // Answers once the window exists (or with why it could not be made).
    virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
    // Starts loading the page of a window that `create_window` will make later with the same
    // options, so that the page's slow parts (a web process, the server) overlap what comes
    // first. Until then the window does not exist and its page's events wait; a failure here
    // only loses the head start.
    virtual void preload(const WindowOptions& options) { (void)options; }
    virtual bool has_window(const std::string& label) const = 0;
    virtual void show(const std::string& label) = 0;
    virtual void hide(const std::string& label) = 0;
    virtual void unminimize(const std::string& label) = 0;
    virtual void focus(const std::string& label) = 0;
    // Destroys the window without asking the close handler.
    virtual void close(const std::string& label) = 0;
    // Physical pixels.
    virtual void set_size(const std::string& label, int width, int height) = 0;
    virtual void set_position(const std::string& label, int x, int y) = 0;
    virtual std::optional<DisplayInfo> primary_display() const = 0;

    // Sends the event `name` with `payload` to the pages of one window.
    virtual void emit(const std::string& label, const std::string& name,
                      const nlohmann::json& payload) = 0;
    // Runs script text in the window's page (bridge windows: in the bridge world); fire and forget.
    virtual void eval(const std::string& label, const std::string& script) = 0;
    // The direct line to a bridge window's page, where the shell has one: calls `method` of the
    // bridge world's global `object` (a frozen object: its methods are looked up once per
    // document) with the arguments in the JSON array `args_json` followed, when given, by `bytes`
    // as a byte array. From any thread, without waiting for the UI thread; calls run in the order
    // sent. False, with nothing sent, when the page has no line: use eval.
    virtual bool relay_call(const std::string& label, std::string_view object,
                            std::string_view method, std::string_view args_json,
                            std::optional<std::span<const std::uint8_t>> bytes) {
        (void)label;
        (void)object;
        (void)method;
        (void)args_json;
        (void)bytes;
        return false;
    }
    virtual void navigate(const std::string& label, const std::string& url) = 0;
    virtual void reload(const std::string& label) = 0;
    // The page's current address, or nothing for a missing window.
    virtual std::optional<std::string> current_url(const std::string& label) const = 0;

    // The shared browser profile: store one cookie; clear all browsing data (signs out
    // everywhere). `done` is called with the outcome, on any thread.
    virtual void set_cookie(const std::string& name, const std::string& value,
                            const std::string& domain, const std::string& path, bool secure,
                            bool http_only, std::optional<std::int64_t> expires_unix,
                            std::function<void(std::expected<void, std::string>)> done) = 0;
    virtual void clear_browsing_data(
        std::function<void(std::expected<void, std::string>)> done) = 0;

    // Shows the tray icon with its menu; events go to ShellHandlers::on_tray. UI thread only.
    virtual std::expected<void, std::string> create_tray(const TrayOptions& options) {
        (void)options;
        return std::unexpected(std::string("no tray on this desktop"));
    }

    // Greys out the tray menu's item for `item`, or makes it choosable again. Any thread.
    virtual void set_tray_item_enabled(TrayEvent item, bool enabled) {
        (void)item;
        (void)enabled;
    }

    // Runs `task` on the UI thread (soon, in request order).
    virtual void post(std::function<void()> task) = 0;
    // Ends the event loop; the process exits with `code`.
    virtual void quit(int code) = 0;
};

}  // namespace kivo
