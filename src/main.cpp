// Kivo's entry point: builds the GTK shell, runs the set-up routine, then the event loop.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/second_start.hpp"
#include "app/start_app.hpp"
#include "core/app_state.hpp"
#include "hud/hud.hpp"
#include "kit/debug_log.hpp"
#include "kit/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/debug_log_file.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/rtaudio_host.hpp"
#include "platform/linux/session_ports.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/product.hpp"

namespace {

int fail(const std::string& error) {
    std::fprintf(stderr, "error while building Kivo: %s\n", error.c_str());
    return 1;
}

int run(int argc, char** argv) {
    kivo::set_debug_log_sink(kivo::platform::append_to_debug_log_file);
    kivo::debug_log_step("main");
    // One Kivo per session, or every gesture would run twice. A second start hands over to the
    // running one before it opens the display or starts anything.
    auto instance = kivo::platform::SingleInstance::claim(kivo::APP_ID);
    if (instance) {
        if (auto code = kivo::hand_over_to_running(*instance)) return *code;
    }
    if (instance && instance->unique()) {
        kivo::debug_log("holding " + std::string(kivo::APP_ID) + " on the session bus");
    } else {
        // Written whether or not debugging is on, like the listener's own failure.
        std::fprintf(stderr, "kivo: cannot make sure that only one Kivo runs: %s\n",
                     instance ? "no session bus" : instance.error().c_str());
    }
    // On Wayland the windows and the clipboard go through XWayland when it runs: the HUD can be
    // placed there, and the compositor mirrors the clipboard between both worlds.
    if (kivo::wayland_session() && std::getenv("DISPLAY") && !std::getenv("GDK_BACKEND"))
        g_setenv("GDK_BACKEND", "x11", FALSE);
    if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
    kivo::debug_log_step("display open");
    // The X display GTK opened, perhaps one named by --display, serves everything else too: the
    // key listener, typing and the web processes all open the display named by DISPLAY.
    if (GdkDisplay* display = gdk_display_get_default(); GDK_IS_X11_DISPLAY(display))
        g_setenv("DISPLAY", gdk_display_get_name(display), TRUE);
    g_set_prgname(kivo::PRODUCT_NAME.data());
    g_set_application_name(kivo::PRODUCT_TITLE.data());

    // Lives until the process ends: tasks still running at quit are abandoned, not joined.
    static kivo::Runtime runtime;
    auto config = kivo::platform::GtkShell::default_config(kivo::embedded::ui_pages(),
                                                           kivo::embedded::app_icons());
    config.developer_extras = std::getenv("KIVO_DEBUG") != nullptr;
    auto shell = std::make_shared<kivo::platform::GtkShell>(std::move(config));
    kivo::debug_log_step("web context");
    static kivo::App app(shell, kivo::system_clock(), runtime);
    shell->set_handlers(app.handlers());

    if (auto r = kivo::set_up_app(app); !r) return fail(r.error());
    auto state = app.state();
    // The keyboard listener and the typing this session allows, and what it lacks for the page.
    auto ports = kivo::platform::choose_session_ports();
    state->set_desktop_access(ports.access);
    kivo::debug_log(ports.summary);
    if (instance) kivo::show_settings_on_later_starts(*instance, shell);
    kivo::debug_log_step("set-up done");

    // The desktop asks before the first typing: the HUD says why the dialog appears.
    kivo::KeySenderFactory key_sender = std::move(ports.key_sender);
    if (ports.asks_consent) {
        key_sender = [inner = std::move(key_sender), state,
                      asked = std::make_shared<std::atomic<bool>>(false)] {
            if (!asked->exchange(true))
                kivo::show_hud(*state, "error", "Cho phép Kivo gõ phím",
                               "Màn hình đang hỏi: hãy chọn Cho phép để Kivo gõ chữ vào ứng dụng.");
            return inner();
        };
    }
    // The clipboard goes through the session's own way where it has one, else through GTK.
    kivo::ClipboardFactory clipboard =
        ports.clipboard ? std::move(ports.clipboard) : kivo::ClipboardFactory([ui = shell.get()] {
            return kivo::platform::make_gtk_clipboard(*ui);
        });
    static kivo::audio::RtAudioHost audio_host;
    static kivo::RunningApp running(state, runtime, kivo::system_clock(),
                                    kivo::DesktopParts{std::move(clipboard), std::move(key_sender),
                                                       std::move(ports.keyboard_hook), audio_host});

    shell->post([] { kivo::debug_log_step("event loop"); });
    return shell->run_loop();
}

}  // namespace

int main(int argc, char** argv) {
    // GTK takes its own options (--display, ...) out of argv first; no display is opened yet.
    gtk_parse_args(&argc, &argv);
    auto command = kivo::parse_command_line(argc, argv, kivo::VERSION);
    if (command.action != kivo::CommandLineAction::Run) {
        bool error = command.action == kivo::CommandLineAction::Error;
        std::fputs(command.message.c_str(), error ? stderr : stdout);
        return kivo::exit_code(command.action);
    }
    int code = run(argc, argv);
    // Quitting abandons running jobs: end the process without waiting for any thread, but with
    // the debug log's last lines written.
    kivo::platform::flush_debug_log_file();
    std::fflush(nullptr);
    std::_Exit(code);
}
