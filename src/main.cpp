// Kivo's entry point: builds the GTK shell, runs the set-up routine, then the event loop.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/job_wiring.hpp"
#include "app/start_up_sign_in.hpp"
#include "core/app_state.hpp"
#include "platform/linux/rtaudio_host.hpp"
#include "core/endpoints.hpp"
#include "core/prefs.hpp"
#include "hotkeys/dispatcher.hpp"
#include "hotkeys/keyboard_listener.hpp"
#include "hud/hud.hpp"
#include "insertion/text_io.hpp"
#include "kit/debug_log.hpp"
#include "kit/runtime.hpp"
#include "platform/debug_log_file.hpp"
#include "platform/linux/assets.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/gtk_shell.hpp"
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
    if (instance && instance->secondary()) {
        if (auto r = instance->activate_running(std::chrono::seconds(5)); !r) {
            std::fprintf(stderr, "kivo: Kivo is running already but does not answer: %s\n",
                         r.error().c_str());
            return 1;
        }
        kivo::debug_log("Kivo is running already: asked it to show its settings");
        return 0;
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

    auto endpoints = kivo::load_endpoints();
    if (!endpoints) return fail(endpoints.error());
    // The voice service's proof key comes first: it exists before any command can run.
    auto proof_key = kivo::ProofKey::generate();
    if (!proof_key) return fail("cannot make the proof key: " + proof_key.error());
    kivo::Prefs prefs = kivo::load_prefs();
    if (auto r = app.set_up(std::move(*proof_key), std::move(*endpoints), std::move(prefs),
                            kivo::debug_main_scripts(), kivo::debug_hud_scripts());
        !r)
        return fail(r.error());
    auto state = app.state();
    // The keyboard listener and the typing this session allows, and what it lacks for the page.
    auto ports = kivo::platform::choose_session_ports();
    state->set_desktop_access(ports.access);
    kivo::debug_log(ports.summary);
    if (instance) {
        instance->on_activate([shell] {
            kivo::debug_log("another start asked for the settings window");
            kivo::show_settings(*shell);
        });
    }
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
    // Typing, pasting, selection capture and the clipboard, shared by the jobs and copy_text;
    // the sound devices; both live as long as the process, like the state.
    static kivo::TextIo text_io(
        kivo::system_clock(), runtime,
        ports.clipboard ? std::move(ports.clipboard) : kivo::ClipboardFactory([ui = shell.get()] {
            return kivo::platform::make_gtk_clipboard(*ui);
        }),
        std::move(key_sender));
    static kivo::audio::RtAudioHost audio_host;
    kivo::install_jobs(kivo::JobEnv{*state, text_io, audio_host});

    // Gestures become actions on the listener thread; the dispatcher handles them in order.
    auto [actions_tx, actions_rx] = kivo::make_channel<kivo::Action>();
    static kivo::KeyboardListener listener =
        kivo::start_keyboard_listener(std::move(ports.keyboard_hook), std::move(actions_tx));
    auto rx = std::make_shared<kivo::Receiver<kivo::Action>>(std::move(actions_rx));
    runtime.spawn([rx, state] { kivo::run_dispatcher(std::move(*rx), *state); });
    // The optional session import, the first check of both services, the settings window
    // unless both are signed in.
    runtime.spawn([state] { kivo::start_up_sign_in(*state); });
    kivo::debug_log_step("listener and dispatcher");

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
