// The one application state object, created at start-up and shared with every command and job.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/endpoints.hpp"
#include "core/jobs.hpp"
#include "core/prefs.hpp"
#include "core/recent.hpp"
#include "core/voice_auth.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "kit/sync.hpp"
#include "platform/desktop_access.hpp"
#include "platform/shell.hpp"

namespace kivo {

namespace bridge {
class Bridges;
}

enum class SignInStatus { Unknown = 0, In = 1, Out = 2 };
std::string_view sign_in_status_name(SignInStatus status);

// Commands sent to the running dictation job.
enum class TalkCommand { Finish, Cancel };

// The commands whose work lives in other parts of the program. Each is empty until that part is
// wired in at start-up; an empty one makes the command fail with "not available".
struct CommandHooks {
    std::function<std::expected<void, std::string>(const std::string& service)> login;
    // Called on a runtime worker; must call `reply` exactly once.
    std::function<void(std::function<void(std::expected<void, std::string>)> reply)> logout;
    std::function<void()> speak_test;
    // Called on the UI thread; must call `reply` exactly once, from any thread. The clipboard is
    // served by the UI thread, so the write cannot wait there (TextIo::copy_text_command).
    std::function<void(const std::string& text,
                       std::function<void(std::expected<void, std::string>)> reply)>
        copy_text;
    // Called on the UI thread by the HUD page with the height its message needs, in logical
    // pixels.
    std::function<void(double height)> fit_hud;
    // `kind_label` is the calling bridge window's label ("bridge-claude" or "bridge-xai").
    std::function<void(const std::string& kind_label, const nlohmann::json& ev)> bridge_event;
};

class AppState {
  public:
    // Start-up makes the proof key first and hands it over, with the bridge client it made for
    // these endpoints (the bridge folder builds on this one, so the state cannot make it).
    AppState(std::shared_ptr<Shell> shell, Endpoints endpoints, Prefs prefs, Clock& clock,
             Runtime& runtime, ProofKey proof_key, std::shared_ptr<bridge::Bridges> bridges = {})
        : shell(std::move(shell)),
          endpoints(std::move(endpoints)),
          clock(clock),
          runtime(runtime),
          bridges(std::move(bridges)),
          proof_key(std::move(proof_key)),
          prefs_(std::move(prefs)) {}
    // With a proof key of its own (tests and tools).
    AppState(std::shared_ptr<Shell> shell, Endpoints endpoints, Prefs prefs, Clock& clock,
             Runtime& runtime, std::shared_ptr<bridge::Bridges> bridges = {})
        : AppState(std::move(shell), std::move(endpoints), std::move(prefs), clock, runtime,
                   make_proof_key(), std::move(bridges)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::shared_ptr<Shell> shell;  // may be null where no desktop is needed (tests)
    const Endpoints endpoints;
    Clock& clock;
    Runtime& runtime;
    // The two hidden bridge pages and the routing of their requests. Null only in tests of parts
    // that never reach a service.
    const std::shared_ptr<bridge::Bridges> bridges;
    // The voice service's proof key (read-only) and its token cache (its own lock).
    const ProofKey proof_key;
    TokenCache token_cache;

    Prefs prefs() const {
        std::lock_guard lock(prefs_mutex_);
        return prefs_;
    }
    void replace_prefs(Prefs p) {
        std::lock_guard lock(prefs_mutex_);
        prefs_ = std::move(p);
    }

    SignInStatus claude_status() const {
        std::lock_guard lock(claude_mutex_);
        return claude_;
    }
    void set_claude_status(SignInStatus s) {
        std::lock_guard lock(claude_mutex_);
        claude_ = s;
    }
    SignInStatus grok_status() const {
        std::lock_guard lock(grok_mutex_);
        return grok_;
    }
    void set_grok_status(SignInStatus s) {
        std::lock_guard lock(grok_mutex_);
        grok_ = s;
    }

    // The session's recent dictations and translations (their own lock); never stored.
    RecentItems recent;

    // What the desktop session lets the program do; found once at start-up.
    DesktopAccess desktop_access() const {
        std::lock_guard lock(access_mutex_);
        return access_;
    }
    void set_desktop_access(DesktopAccess a) {
        std::lock_guard lock(access_mutex_);
        access_ = std::move(a);
    }

    // The HUD's generation counter: every show_hud takes the next value.
    std::atomic<std::uint64_t> hud_generation{0};
    // The mode of the message the HUD window shows now ("hidden" at first). UI thread only.
    std::string hud_mode = "hidden";
    // The size step of the level dot as last sent to the HUD page (hud.hpp). UI thread only.
    int hud_dot_step = 0;

    // The running dictation's command channel, if any.
    std::mutex talk_mutex;
    std::optional<Sender<TalkCommand>> talk_control;

    // Bumped by every new job and by Esc; jobs stop showing results when it changes.
    Watch<std::uint64_t> stop_gen{0};
    // Bumped by Esc and by a new dictation only (not by a translation or a read-aloud, which may
    // run beside a dictation): a dictation ends when it changes, even one already released and
    // finishing, and inserts nothing.
    Watch<std::uint64_t> talk_stop_gen{0};

    CommandHooks hooks;
    // What the dispatcher starts for TalkStart, Translate and Listen.
    Jobs jobs;

  private:
    // A new key; only a broken random generator makes this fail, which ends the process.
    static ProofKey make_proof_key();

    mutable std::mutex prefs_mutex_;
    Prefs prefs_;
    mutable std::mutex claude_mutex_;
    SignInStatus claude_ = SignInStatus::Unknown;
    mutable std::mutex grok_mutex_;
    SignInStatus grok_ = SignInStatus::Unknown;
    mutable std::mutex access_mutex_;
    DesktopAccess access_;
};

// Writes prefs.json (when the data folder resolves), then replaces the record in memory.
void save_prefs(AppState& state, const Prefs& prefs);

// The object the settings page displays.
nlohmann::json build_state(const AppState& state);
// Sends build_state as the event "state" to the window `main`; failures are ignored.
void push_state(const AppState& state);

// Keeps a finished dictation (inserted, or not when the insertion failed) or translation among
// the recent items, unless the user switched that off, and shows it on the settings page.
// Whether the dictation was kept.
bool remember_dictation(AppState& state, std::string text, bool inserted);
void remember_translation(AppState& state, std::string source, std::string translation);

// Forgets the recent items, on the settings page and in the tray menu too.
void forget_recent(AppState& state);
// Greys out the tray's "copy the last dictation" while there is none, or makes it choosable.
void refresh_tray(const AppState& state);
// Puts the newest recent dictation's whole text on the clipboard, the way the page's copy does.
void copy_last_dictation(AppState& state);

// True when WAYLAND_DISPLAY exists, is valid UTF-8 and is not empty.
bool wayland_session();

}  // namespace kivo
