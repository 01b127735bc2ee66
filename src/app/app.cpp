/*
 * Connects the shell's window, tray and page events to the application state and builds the
 * program's windows at start-up. `handlers()` returns callbacks that read `state_` under `mutex_`
 * and, until `set_up_with` has stored a state, answer commands with an error and ignore the other
 * events. Both `set_up` overloads build the bridges and an `AppState`, then call `set_up_with`.
 * That installs hooks holding only weak pointers, publishes the state, starts the bridge pages
 * loading, then creates the main window, the HUD, the tray and the bridge pages in that order,
 * stopping at the first failure.
 */
#include "app/app.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/sign_in.hpp"
#include "bridge/bridges.hpp"
#include "core/commands.hpp"
#include "hud/hud.hpp"
#include "kit/debug_log.hpp"
#include "kit/url.hpp"
#include "platform/product.hpp"

namespace kivo {

// Created hidden; show_settings brings it up from the tray.
WindowOptions main_window_options() {
    WindowOptions o;
    o.label = "main";
    o.url = std::string(ASSET_ORIGIN) + "/index.html";
    o.title = std::string(PRODUCT_TITLE);
    o.width = 520;
    o.height = 680;
    o.visible = false;
    return o;
}

// Borderless, above other windows, never taking focus and kept off the taskbar.
WindowOptions hud_window_options() {
    WindowOptions o;
    o.label = "hud";
    o.url = std::string(ASSET_ORIGIN) + "/hud.html";
    o.title = std::string(PRODUCT_TITLE);
    o.width = 440;
    o.height = 96;
    o.visible = false;
    o.transparent = true;
    // The panel's translucency (see hud.css): the page paints it opaque.
    o.opacity = HUD_OPACITY;
    o.decorations = false;
    o.always_on_top = true;
    o.focus = false;
    o.skip_taskbar = true;
    return o;
}

// The list order is the menu order. Each item's event is handled in the on_tray handler.
TrayOptions tray_options() {
    TrayOptions t;
    t.id = std::string(PRODUCT_NAME);
    t.tooltip = std::string(PRODUCT_TITLE);
    // Nothing said yet: the copy item starts greyed out.
    t.items = {
        {TrayEvent::MenuSettings, std::string(SETTINGS_ITEM_TEXT)},
        {TrayEvent::MenuCopyLastDictation, std::string(COPY_LAST_DICTATION_ITEM_TEXT), false},
        {TrayEvent::MenuQuit, std::string(QUIT_ITEM_TEXT)}};
    return t;
}

// Does nothing if the window does not exist. Unminimising and focusing after showing brings a
// minimised or background window to the front.
void show_settings(Shell& shell) {
    if (!shell.has_window("main")) return;
    shell.show("main");
    shell.unminimize("main");
    shell.focus("main");
}

// Returns a copy made under the lock. Callers use it without the lock, and it stays valid even if
// state_ is replaced.
std::shared_ptr<AppState> App::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

ShellHandlers App::handlers() {
    ShellHandlers h;
    // A command that arrives before set_up_with has stored the state is refused, not queued.
    h.on_command = [this](CommandCall call, std::function<void(CommandResult)> reply) {
        auto state = this->state();
        if (!state) {
            reply(std::unexpected(std::string("the application is starting")));
            return;
        }
        std::string what = "command " + call.command + " from " + call.label;
        // Relayed events come ten a second during a dictation: only their failures are worth a
        // line.
        const bool quiet = call.command == "bridge_event";
        // Each result is logged and then passed on to reply.
        route_command(*state, call, [what, quiet, reply = std::move(reply)](CommandResult r) {
            if (!r)
                debug_log(what + " failed: " + r.error());
            else if (!quiet)
                debug_log(what + " answered");
            reply(std::move(r));
        });
    };
    h.on_page_load = [this](const std::string& label, const std::string& url, PageLoad load) {
        // Every step, so that a load that stops half way says where: not started, started (the
        // web process asked for the document), committed (the document came; its own files and
        // scripts follow) or loaded.
        const char* step = load == PageLoad::Started     ? " load started "
                           : load == PageLoad::Committed ? " committed "
                                                         : " loaded ";
        debug_log("page " + label + step + address_for_log(url));
        // Before the state exists, page events are only logged.
        if (auto state = this->state()) state->bridges->on_page_load(label, url, load);
    };
    h.on_web_process_ended = [this](const std::string& label) {
        if (auto state = this->state()) recovery_->on_web_process_ended(state, label);
    };
    h.on_relay_line_lost = [this](const std::string& label) {
        if (auto state = this->state()) recovery_->on_relay_line_lost(state, label);
    };
    // Returning true lets a window close; for main, the handler hides it and returns false so it
    // stays open.
    h.on_close_requested = [this](const std::string& label) {
        // The settings window only hides: the program lives on in the tray.
        if (label != "main") return true;
        shell_->hide("main");
        return false;
    };
    h.on_tray = [this](TrayEvent event) {
        switch (event) {
            case TrayEvent::LeftClickUp:
            case TrayEvent::MenuSettings:
                show_settings(*shell_);
                return;
            case TrayEvent::MenuCopyLastDictation:
                if (auto state = this->state()) copy_last_dictation(*state);
                return;
            case TrayEvent::MenuQuit:
                shell_->quit(0);
                return;
        }
    };
    return h;
}

// The bridges are built from endpoints before it is moved into AppState, so both get the same
// addresses.
std::expected<void, std::string> App::set_up(ProofKey proof_key, Endpoints endpoints, Prefs prefs,
                                             std::vector<std::string> main_scripts,
                                             std::vector<std::string> hud_scripts) {
    auto bridges = std::make_shared<bridge::Bridges>(shell_, endpoints, clock_);
    return set_up_with(
        std::make_shared<AppState>(shell_, std::move(endpoints), std::move(prefs), clock_, runtime_,
                                   std::move(proof_key), std::move(bridges)),
        std::move(main_scripts), std::move(hud_scripts));
}

// The variant without a proof key; the HUD gets no extra scripts.
std::expected<void, std::string> App::set_up(Endpoints endpoints, Prefs prefs,
                                             std::vector<std::string> main_scripts) {
    auto bridges = std::make_shared<bridge::Bridges>(shell_, endpoints, clock_);
    return set_up_with(std::make_shared<AppState>(shell_, std::move(endpoints), std::move(prefs),
                                                  clock_, runtime_, std::move(bridges)),
                       std::move(main_scripts), {});
}

std::expected<void, std::string> App::set_up_with(std::shared_ptr<AppState> state,
                                                  std::vector<std::string> main_scripts,
                                                  std::vector<std::string> hud_scripts) {
    // The hooks hold only a weak pointer, so the state does not own itself through its own hooks.
    // Once it is gone, login and logout answer that the application is ending, and the other hooks
    // do nothing.
    std::weak_ptr<AppState> weak = state;
    state->jobs.hide_hud = hide_hud;
    state->hooks.fit_hud = [weak](double height) {
        if (auto s = weak.lock()) fit_hud(*s, height);
    };
    state->hooks.bridge_event = [weak](const std::string& label, const nlohmann::json& ev) {
        if (auto s = weak.lock()) s->bridges->on_window_event(label, ev);
    };
    state->hooks.login = [weak](const std::string& service) -> std::expected<void, std::string> {
        auto s = weak.lock();
        if (!s) return std::unexpected(std::string("the application is ending"));
        return open_sign_in(*s, service);
    };
    state->hooks.logout = [weak](std::function<void(std::expected<void, std::string>)> reply) {
        auto s = weak.lock();
        reply(s ? sign_out(*s) : std::unexpected(std::string("the application is ending")));
    };
    {
        // Published only after every hook is set, so a handler never sees a state without hooks.
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    debug_log_step("state");
    // The bridge pages take longest to get ready (a web process, then the services' servers):
    // their pages start loading now; their windows still come after the tray.
    for (auto kind : bridge::ALL_KINDS) shell_->preload(state->bridges->page_options(kind));
    WindowOptions main = main_window_options();
    main.init_scripts = std::move(main_scripts);
    // The first failure returns its error and skips the later steps; state_ stays set.
    if (auto r = shell_->create_window(main); !r) return std::unexpected(r.error());
    debug_log_step("window main");
    WindowOptions hud = hud_window_options();
    hud.init_scripts = std::move(hud_scripts);
    if (auto r = shell_->create_window(hud); !r) return std::unexpected(r.error());
    debug_log_step("window hud");
    if (auto r = shell_->create_tray(tray_options()); !r) return std::unexpected(r.error());
    debug_log_step("tray");
    // The bridge windows come only after the tray, though their pages began loading earlier.
    for (auto kind : bridge::ALL_KINDS)
        if (auto r = state->bridges->ensure_page(kind); !r) return std::unexpected(r.error());
    debug_log_step("bridge pages");
    return {};
}

namespace {

// Needs both KIVO_DEBUG and the named variable holding a non-empty path. The whole file becomes
// one script; an unreadable file is logged and skipped.
std::vector<std::string> debug_scripts(const char* variable) {
    if (std::getenv("KIVO_DEBUG") == nullptr) return {};
    const char* file = std::getenv(variable);
    if (file == nullptr || *file == '\0') return {};
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        debug_log(std::string("cannot read ") + variable + " " + file);
        return {};
    }
    std::stringstream text;
    text << in.rdbuf();
    return {text.str()};
}

}  // namespace

std::vector<std::string> debug_main_scripts() {
    return debug_scripts("KIVO_DEBUG_SCRIPT");
}

std::vector<std::string> debug_hud_scripts() {
    return debug_scripts("KIVO_DEBUG_HUD_SCRIPT");
}

}  // namespace kivo
