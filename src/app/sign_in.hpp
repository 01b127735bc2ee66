// Sign-in windows and sign-out: the `login` command opens (or focuses) a service's sign-in page in
// a window of the shared browser profile and watches it until the service reports the user signed
// in; the `logout` command clears the profile, which signs out of both services.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "kit/runtime.hpp"

namespace kivo {

enum class SignInService { Speech, Voice };

// One row of the sign-in window table.
struct SignInWindow {
    SignInService service;
    std::string label;
    std::string url;
    std::string title;
    int width = 480;
    int height = 760;
};

// The row for a `login` argument ("claude" or "grok"); nothing for any other text.
std::optional<SignInWindow> sign_in_window(const Endpoints& endpoints, std::string_view service);

inline constexpr std::chrono::seconds WATCH_PERIOD{2};
// A watcher stops once more than this many whole seconds have passed since it started.
inline constexpr std::chrono::seconds WATCH_LAST_CHECK{899};

// The `login` command: focuses the service's open sign-in window, or creates it and starts its
// watcher on the runtime. Fails with "unknown service" or the shell's error. `watcher`, when
// given, receives the new watcher's task (tests wait for it).
std::expected<void, std::string> open_sign_in(AppState& state, std::string_view service,
                                              TaskHandle* watcher = nullptr);

// Checks the service every 2 s while its window is open, for 15 minutes at most. A sign-in closes
// the window and reloads the service's bridge page. Ends with push_state.
void watch_sign_in(AppState& state, const std::string& label, SignInService service);

// The `logout` command: clears the shared profile's browsing data, sets both statuses Out, reloads
// both bridge pages and pushes the state. Fails with the clearing error, changing nothing else.
std::expected<void, std::string> sign_out(AppState& state);

// Runs the check of one service, which stores and returns its status.
SignInStatus check_service(AppState& state, SignInService service);

}  // namespace kivo
