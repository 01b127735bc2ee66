// Brings a page back after its web process ended by itself (a crash, the memory limit).
//
// A bridge page ends every request it carried at once, so a running job fails with its own
// connection error instead of waiting for a time-out, then loads its start address again. The
// settings page loads again (it asks for the state as it loads); the HUD page too, and its window
// is hidden meanwhile, so no blank panel stays on screen: the next message shows it again.
// A bridge page whose direct line gave up is treated the same way: what was queued on the line is
// lost, so its requests end at once and the page loads again.
// A page whose process keeps ending is loaded at most MAX_RELOADS times a minute; past that its
// next load waits until the minute has passed, so a page that crashes as it loads cannot keep
// the machine busy.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core/app_state.hpp"
#include "kit/rate_limit.hpp"

namespace kivo {

class PageRecovery : public std::enable_shared_from_this<PageRecovery> {
  public:
    static constexpr std::size_t MAX_RELOADS = 3;
    static constexpr Duration RELOAD_WINDOW = std::chrono::minutes(1);
    // The other report of a loss that loaded the page again this recently loads nothing more.
    static constexpr Duration SAME_LOSS = std::chrono::seconds(2);

    // The shell's web-process-ended handler, on the UI thread. Windows other than the bridge
    // pages, `main` and `hud` (sign-in windows) are left as they are.
    void on_web_process_ended(const std::shared_ptr<AppState>& state, const std::string& label);
    // The shell's relay-line-lost handler, on the UI thread: what was queued on a bridge page's
    // direct line is gone, so its requests end now and the page loads again (its old document
    // still holds their sockets and streams).
    void on_relay_line_lost(const std::shared_ptr<AppState>& state, const std::string& label);

  private:
    // What told of the loss: an ended web process takes its direct line with it, and the two
    // reports of one loss make one load.
    enum class Report { ProcessEnded, LineLost, Retry };
    // Loads the page now if its budget allows, else once it does (unless that is planned already).
    void reload_when_allowed(const std::shared_ptr<AppState>& state, const std::string& label,
                             Report report);

    std::mutex mutex_;
    std::map<std::string, RateLimit> budgets_;
    std::set<std::string> delayed_;  // pages whose load waits for their budget
    // When each page was last loaded again, and on which report.
    std::map<std::string, std::pair<TimePoint, Report>> last_load_;
};

}  // namespace kivo
