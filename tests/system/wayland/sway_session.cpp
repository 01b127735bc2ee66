/*
 * Starts a headless sway for tests inside its own temporary folder: a private runtime folder, a
 * config that disables XWayland and sets one 1280x800 output, and a sway child process whose
 * environment points at them. When the test runs as root, both folders are handed to uid 65534 and
 * sway is started through setpriv. The constructor then polls the runtime folder for up to 15
 * seconds, in 50 ms steps, for a wayland-* socket. ok() is true only once socket_ is set; on every
 * failure path error_ holds the reason and socket_ stays empty.
 */
#include "sway_session.hpp"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kivo::systest {

namespace fs = std::filesystem;

SwaySession::SwaySession() {
    using namespace std::chrono_literals;
    runtime_ = dir_.path() / "run";
    fs::create_directory(runtime_);
    // Owner-only access; replace drops any other permission bits the folder was created with.
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path config = dir_.path() / "config";
    std::ofstream(config) << "xwayland disable\noutput HEADLESS-1 resolution 1280x800\n";

    std::vector<std::string> argv = {"sway", "--config", config.string()};
    if (::getuid() == 0) {
        // The account that owns nothing: sway will not run as root.
        const uid_t nobody = 65534;
        if (::chown(dir_.path().c_str(), nobody, nobody) != 0 ||
            ::chown(runtime_.c_str(), nobody, nobody) != 0) {
            error_ = "cannot hand the runtime folder to an unprivileged user";
            return;
        }
        argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    }
    test::ChildOptions options;
    options.quiet = true;
    options.env = {{"XDG_RUNTIME_DIR", runtime_.string()},
                   {"HOME", dir_.path().string()},
                   {"WLR_BACKENDS", "headless"},
                   {"WLR_RENDERER", "pixman"},
                   {"WLR_LIBINPUT_NO_DEVICES", "1"},
                   {"WLR_HEADLESS_OUTPUTS", "1"},
                   {"WAYLAND_DISPLAY", ""},
                   {"DISPLAY", ""}};
    auto child = test::ChildProcess::spawn(argv, options);
    if (!child) {
        error_ = "cannot start sway: " + child.error();
        return;
    }
    sway_ = std::move(*child);
    for (auto waited = 0ms; waited < 15s; waited += 50ms) {
        std::error_code ec;
        // With ec, an unreadable folder yields no entries instead of throwing, so the loop simply
        // tries again.
        for (const auto& entry : fs::directory_iterator(runtime_, ec)) {
            const std::string name = entry.path().filename();
            // The lock file next to the socket shares its prefix, so it is excluded, and is_socket
            // rejects any other entry with that name.
            if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket()) {
                socket_ = entry.path().string();
                return;
            }
        }
        std::this_thread::sleep_for(50ms);
    }
    error_ = "sway did not open its socket";
}

}  // namespace kivo::systest
