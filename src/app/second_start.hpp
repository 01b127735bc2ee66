// One Kivo per session, or every gesture would run twice: what a start does when another Kivo
// runs already, and what the running one does when asked. Written once for the platforms'
// single-instance classes (secondary, activate_running, on_activate).
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/app.hpp"
#include "kit/debug_log.hpp"
#include "platform/shell.hpp"

namespace kivo {

// When another Kivo holds the session, asks it to show its settings: the exit code of this start
// (0 once the running one took the request, 1 when it does not answer). Nothing when this start
// is the one that runs.
template <typename Instance>
std::optional<int> hand_over_to_running(const Instance& instance) {
    if (!instance.secondary()) return std::nullopt;
    if (auto r = instance.activate_running(std::chrono::seconds(5)); !r) {
        std::fprintf(stderr, "kivo: Kivo is running already but does not answer: %s\n",
                     r.error().c_str());
        return 1;
    }
    debug_log("Kivo is running already: asked it to show its settings");
    return 0;
}

// The running Kivo shows its settings window whenever a later start asks.
template <typename Instance>
void show_settings_on_later_starts(Instance& instance, std::shared_ptr<Shell> shell) {
    instance.on_activate([shell = std::move(shell)] {
        debug_log("another start asked for the settings window");
        show_settings(*shell);
    });
}

}  // namespace kivo
