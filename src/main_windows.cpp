// Kivo's entry point on Windows: one instance per session, the WebView2 check before any window,
// then the WebView2 shell, the set-up routine, the desktop parts (low-level hooks, SendInput, the
// Win32 clipboard, WASAPI) and the message loop.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/command_line.hpp"
#include "app/second_start.hpp"
#include "app/start_app.hpp"
#include "kit/debug_log.hpp"
#include "kit/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/debug_log_file.hpp"
#include "platform/product.hpp"
#include "platform/windows/com.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/low_level_hook.hpp"
#include "platform/windows/message_box.hpp"
#include "platform/windows/sendinput_key_sender.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/wasapi_host.hpp"
#include "platform/windows/webview2_environment.hpp"
#include "platform/windows/webview2_loader.hpp"
#include "platform/windows/webview2_missing.hpp"
#include "platform/windows/webview2_shell.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32_clipboard.hpp"

namespace {

using kivo::platform::WebView2Failure;
using kivo::platform::WebView2Loader;
using kivo::platform::WebView2Problem;

int fail(const std::string& error) {
    std::fprintf(stderr, "error while building Kivo: %s\n", error.c_str());
    kivo::debug_log("error while building Kivo: " + error);
    return 1;
}

// Every window is a WebView2 page: without WebView2 the user is told why and where to get it,
// in the system's own message box, and the program ends with a code that says which part is
// missing.
int refuse_without_webview2(const WebView2Failure& failure) {
    const std::string why = failure.describe();
    std::fprintf(stderr, "kivo: cannot show any window: %s\n", why.c_str());
    kivo::debug_log("cannot show any window: " + why);
    kivo::platform::show_error_box(kivo::PRODUCT_TITLE,
                                   kivo::platform::webview2_missing_text(failure.problem));
    const bool loader = failure.problem == WebView2Problem::LoaderMissing ||
                        failure.problem == WebView2Problem::LoaderIncomplete;
    return loader ? kivo::EXIT_WEBVIEW2_LOADER_MISSING : kivo::EXIT_WEBVIEW2_RUNTIME_MISSING;
}

int run() {
    // The C runtime buffers standard error when it is a file or a pipe: each line goes out whole
    // and at once, as on Linux, or a killed program would lose its last ones.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    kivo::set_debug_log_sink(kivo::platform::append_to_debug_log_file);
    kivo::debug_log_step("main");
    // One Kivo per session, or every gesture would run twice. A second start hands over to the
    // running one before it loads anything.
    auto instance = kivo::platform::SingleInstance::claim(kivo::APP_ID);
    if (instance) {
        if (auto code = kivo::hand_over_to_running(*instance)) return *code;
    } else {
        // Written whether or not debugging is on, like the listener's own failure.
        std::fprintf(stderr, "kivo: cannot make sure that only one Kivo runs: %s\n",
                     instance.error().c_str());
    }

    // WebView2 before any window: the loader that ships beside kivo.exe, then an installed
    // runtime. Both are looked for again by the shell's environment; this check is what lets the
    // user be told plainly.
    auto loader = WebView2Loader::load(WebView2Loader::program_folder());
    if (!loader) return refuse_without_webview2(loader.error());
    auto runtime_version = loader->runtime_version();
    if (!runtime_version) return refuse_without_webview2(runtime_version.error());
    kivo::debug_log("WebView2 runtime " + kivo::platform::narrow(*runtime_version));
    auto profile = kivo::platform::webview2_user_data_folder();
    if (!profile) return fail("the system names no local application-data folder for the profile");

    // The UI thread is a single-threaded apartment: WebView2 and the shell's windows live on it.
    static const kivo::windows::ComThread com(COINIT_APARTMENTTHREADED);
    if (!com.ok()) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(com.result()));
        return fail(std::string("cannot start COM (") + code + ")");
    }

    // Lives until the process ends: tasks still running at quit are abandoned, not joined.
    static kivo::Runtime runtime;
    auto webview2 = std::make_shared<WebView2Loader>(std::move(*loader));
    auto shell = kivo::platform::WebView2Shell::create(
        {.pages = kivo::embedded::ui_pages(),
         .icons = kivo::embedded::app_icons(),
         .start_environment =
             [webview2, folder = *profile](kivo::platform::WebView2EnvironmentReady ready) {
                 return kivo::platform::start_webview2_environment(*webview2, folder,
                                                                   std::move(ready));
             },
         .developer_tools = std::getenv("KIVO_DEBUG") != nullptr});
    if (!shell) return fail(shell.error());
    kivo::debug_log_step("web view environment");
    static kivo::App app(*shell, kivo::system_clock(), runtime);
    (*shell)->set_handlers(app.handlers());

    if (auto r = kivo::set_up_app(app); !r) return fail(r.error());
    auto state = app.state();
    if (instance) kivo::show_settings_on_later_starts(*instance, *shell);
    kivo::debug_log_step("set-up done");

    static kivo::audio::WasapiHost audio_host;
    static kivo::RunningApp running(
        state, runtime, kivo::system_clock(),
        kivo::DesktopParts{[] { return kivo::platform::make_win32_clipboard(); },
                           [] { return kivo::platform::make_sendinput_key_sender(); },
                           kivo::platform::make_low_level_hook(), audio_host});

    (*shell)->post([] { kivo::debug_log_step("event loop"); });
    return (*shell)->run_loop();
}

}  // namespace

int main(int argc, char** argv) {
    auto command = kivo::parse_command_line(argc, argv, kivo::VERSION);
    if (command.action != kivo::CommandLineAction::Run) {
        kivo::platform::use_parent_console();
        bool error = command.action == kivo::CommandLineAction::Error;
        std::fputs(command.message.c_str(), error ? stderr : stdout);
        return kivo::exit_code(command.action);
    }
    int code = run();
    // Quitting abandons running jobs: end the process without waiting for any thread, but with
    // the debug log's last lines written.
    kivo::platform::flush_debug_log_file();
    std::fflush(nullptr);
    std::_Exit(code);
}
