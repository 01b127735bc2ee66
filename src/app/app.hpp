// The application on a shell: the set-up routine (state, the windows `main` and `hud`, the tray),
// the handlers the shell calls back (page commands, page loads, ended web processes, window
// close, tray), and show_settings.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/page_recovery.hpp"
#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "core/prefs.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/shell.hpp"

namespace kivo {

inline constexpr std::string_view SETTINGS_ITEM_TEXT = "Cài đặt…";
inline constexpr std::string_view COPY_LAST_DICTATION_ITEM_TEXT = "Chép lần nói gần nhất";
inline constexpr std::string_view QUIT_ITEM_TEXT = "Thoát Kivo";

WindowOptions main_window_options();
WindowOptions hud_window_options();
TrayOptions tray_options();

class App {
  public:
    App(std::shared_ptr<Shell> shell, Clock& clock, Runtime& runtime)
        : shell_(std::move(shell)), clock_(clock), runtime_(runtime) {}

    // What the shell calls back. Commands that arrive before set-up has built the state fail.
    ShellHandlers handlers();

    // The set-up routine, on the UI thread, in this order: the state, the window `main`, the
    // window `hud`, the tray icon and its menu, the two bridge pages. Any failure ends it with
    // that error.
    // `main_scripts` and `hud_scripts` run at document start in the settings page and the HUD
    // page (a debugging aid).
    std::expected<void, std::string> set_up(ProofKey proof_key, Endpoints endpoints, Prefs prefs,
                                            std::vector<std::string> main_scripts = {},
                                            std::vector<std::string> hud_scripts = {});
    // The same with a proof key made here (tests).
    std::expected<void, std::string> set_up(Endpoints endpoints, Prefs prefs,
                                            std::vector<std::string> main_scripts = {});

    std::shared_ptr<AppState> state() const;

  private:
    std::expected<void, std::string> set_up_with(std::shared_ptr<AppState> state,
                                                 std::vector<std::string> main_scripts,
                                                 std::vector<std::string> hud_scripts);

    std::shared_ptr<Shell> shell_;
    Clock& clock_;
    Runtime& runtime_;
    mutable std::mutex mutex_;
    std::shared_ptr<AppState> state_;
    const std::shared_ptr<PageRecovery> recovery_ = std::make_shared<PageRecovery>();
};

// Shows the window `main`, restores it if minimised and gives it the focus; a missing window or a
// failed step is ignored.
void show_settings(Shell& shell);

// Scripts for the settings page named by KIVO_DEBUG_SCRIPT, only while KIVO_DEBUG is present:
// lets a developer or a system test drive the real page. Nothing otherwise.
std::vector<std::string> debug_main_scripts();
// The same for the HUD page, named by KIVO_DEBUG_HUD_SCRIPT (the translation benchmark watches the
// card with it).
std::vector<std::string> debug_hud_scripts();

}  // namespace kivo
