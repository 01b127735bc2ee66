// Brings a page back after its web process ended by itself (a crash, the memory limit).
//
// A bridge page ends every request it carried at once, so a running job fails with its own
// connection error instead of waiting for a time-out, then loads its start address again. The
// settings page loads again (it asks for the state as it loads); the HUD page too, and its window
// is hidden meanwhile, so no blank panel stays on screen: the next message shows it again.
// A bridge page whose direct line gave up has lost what was queued on it: its requests end at once
// too, and the page loads again a moment later, unless its web process was what ended (the line
// goes with it, usually just before WebKit tells of the end; a load asked for in between would go
// to the dead process) and that report has loaded it already.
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
    // How long after a lost line the page is loaded again, if nothing else did it.
    static constexpr Duration LINE_LOST_RELOAD = std::chrono::seconds(1);

    // The shell's web-process-ended handler, on the UI thread. Windows other than the bridge
    // pages, `main` and `hud` (sign-in windows) are left as they are.
    void on_web_process_ended(const std::shared_ptr<AppState>& state, const std::string& label);
    // The shell's relay-line-lost handler, on the UI thread.
    void on_relay_line_lost(const std::shared_ptr<AppState>& state, const std::string& label);

  private:
    // Loads the page now if its budget allows, else once it does (unless that is planned already).
    void reload_when_allowed(const std::shared_ptr<AppState>& state, const std::string& label);

    std::mutex mutex_;
    std::map<std::string, RateLimit> budgets_;
    std::set<std::string> delayed_;               // pages whose load waits for their budget
    std::map<std::string, TimePoint> last_load_;  // when each page was last loaded again
};

}  // namespace kivo
