// Loading a page again after its web process ended; see page_recovery.hpp.
#include "app/page_recovery.hpp"

#include <optional>

#include "app/app.hpp"
#include "bridge/bridges.hpp"
#include "hud/hud.hpp"
#include "kit/debug_log.hpp"

namespace kivo {

namespace {

constexpr std::string_view SETTINGS_WINDOW = "main";

// Loads the window's page again: a bridge page its start address, the program's pages their own.
// A load, not a reload: it starts the page in the new web process of its related views (a reload
// of a page whose process ended would start one of its own), and the view of an ended process no
// longer knows its address.
void reload_page(AppState& state, const std::string& label) {
    debug_log("window " + label + ": loading its page again");
    if (auto kind = bridge::kind_from_label(label)) {
        if (state.bridges) state.bridges->reload_page(*kind);
        return;
    }
    if (!state.shell) return;
    state.shell->navigate(
        label, label == HUD_WINDOW ? hud_window_options().url : main_window_options().url);
}

}  // namespace

void PageRecovery::on_web_process_ended(const std::shared_ptr<AppState>& state,
                                        const std::string& label) {
    const auto kind = bridge::kind_from_label(label);
    if (!kind && label != SETTINGS_WINDOW && label != HUD_WINDOW) return;
    if (kind && state->bridges) {
        const std::size_t ended = state->bridges->page_gone(*kind);
        debug_log("bridge " + std::string(bridge::log_name(*kind)) +
                  ": requests ended with the page: " + std::to_string(ended));
    }
    // Whatever the panel showed is gone; the next message shows it again.
    if (label == HUD_WINDOW && state->shell) state->shell->hide(label);
    reload_when_allowed(state, label, Report::ProcessEnded);
}

void PageRecovery::on_relay_line_lost(const std::shared_ptr<AppState>& state,
                                      const std::string& label) {
    const auto kind = bridge::kind_from_label(label);
    if (!kind || !state->bridges) return;
    const std::size_t ended = state->bridges->page_gone(*kind);
    debug_log("bridge " + std::string(bridge::log_name(*kind)) +
              ": direct line lost; requests ended: " + std::to_string(ended));
    reload_when_allowed(state, label, Report::LineLost);
}

void PageRecovery::reload_when_allowed(const std::shared_ptr<AppState>& state,
                                       const std::string& label, Report report) {
    const TimePoint now = state->clock.now();
    std::optional<TimePoint> later;
    {
        std::lock_guard lock(mutex_);
        if (delayed_.contains(label)) return;  // its load is planned already
        // The other report of the same loss: its load is under way.
        if (auto it = last_load_.find(label); report != Report::Retry && it != last_load_.end()) {
            const auto [at, by] = it->second;
            if (by != report && by != Report::Retry && now - at < SAME_LOSS) return;
        }
        last_load_[label] = {now, report};
        RateLimit& budget = budgets_.try_emplace(label, MAX_RELOADS, RELOAD_WINDOW).first->second;
        if (!budget.try_take(now)) {
            later = budget.next_free(now);
            delayed_.insert(label);
        }
    }
    if (!later) {
        reload_page(*state, label);
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::seconds>(*later - now);
    debug_log("window " + label + ": page loaded again " + std::to_string(MAX_RELOADS) +
              " times within a minute; next load in " + std::to_string(wait.count()) + " s");
    std::weak_ptr<PageRecovery> self = weak_from_this();
    state->runtime.spawn([self, state, label, when = *later] {
        state->clock.sleep_until(when);
        if (!state->shell) return;
        // Back on the UI thread, where every other step of this runs.
        state->shell->post([self, state, label] {
            auto me = self.lock();
            if (!me) return;
            {
                std::lock_guard lock(me->mutex_);
                me->delayed_.erase(label);
            }
            // A bridge page loaded meanwhile by other means (a sign-in) works: leave it be.
            auto kind = bridge::kind_from_label(label);
            if (kind && state->bridges && state->bridges->is_ready(*kind)) return;
            me->reload_when_allowed(state, label, Report::Retry);
        });
    });
}

}  // namespace kivo
