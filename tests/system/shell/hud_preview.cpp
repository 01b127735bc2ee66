// Shows a translation card in the real HUD window, with the program's own pages, HUD controller
// and window options, and keeps it on screen: for screenshots (scripts/screenshots) while no
// gesture can be sent to a desktop that is only being photographed.
// Usage: kivo_hud_preview <text> <note>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/app.hpp"
#include "core/app_state.hpp"
#include "hud/hud.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/linux/gtk_shell.hpp"

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv) || argc != 3) return 2;
    const std::string text = argv[1];
    const std::string note = argv[2];

    static kivo::Runtime runtime;
    auto shell =
        std::make_shared<kivo::platform::GtkShell>(kivo::platform::GtkShell::default_config(
            kivo::embedded::ui_pages(), kivo::embedded::app_icons()));
    auto state = std::make_shared<kivo::AppState>(shell, kivo::Endpoints{}, kivo::Prefs{},
                                                  kivo::system_clock(), runtime);
    kivo::ShellHandlers handlers;
    handlers.on_page_load = [&](const std::string& label, const std::string&, kivo::PageLoad load) {
        if (label == kivo::HUD_WINDOW && load == kivo::PageLoad::Finished)
            kivo::show_hud(*state, "card", text, note);
    };
    shell->set_handlers(std::move(handlers));
    if (!shell->create_window(kivo::hud_window_options())) return 1;
    return shell->run_loop();
}
