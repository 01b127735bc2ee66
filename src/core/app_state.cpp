/*
 * Supplies the free functions around AppState: naming sign-in states, making the proof key, saving
 * prefs, building the object the settings page shows, and keeping or forgetting recent items. Each
 * change to the recent items is followed by push_state, which sends the whole state to the main
 * window. Dictation changes are also followed by refresh_tray, so the tray's copy entry tracks
 * whether a dictation exists. Both push_state and refresh_tray do nothing when the state has no
 * shell.
 */
#include "core/app_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/tables.hpp"
#include "kit/debug_log.hpp"
#include "kit/utf8.hpp"
#include "platform/data_file.hpp"
#include "platform/product.hpp"

namespace kivo {

std::string_view sign_in_status_name(SignInStatus status) {
    // Unknown, and any value outside the enum, falls through to "unknown".
    switch (status) {
        case SignInStatus::In:
            return "in";
        case SignInStatus::Out:
            return "out";
        case SignInStatus::Unknown:
            break;
    }
    return "unknown";
}

ProofKey AppState::make_proof_key() {
    auto key = ProofKey::generate();
    if (!key) {
        std::fprintf(stderr, "kivo: cannot make the proof key: %s\n", key.error().c_str());
        // Aborts instead of returning, because the constructor that calls this has no way to
        // report a failure.
        std::abort();
    }
    return std::move(*key);
}

void save_prefs(AppState& state, const Prefs& prefs) {
    // A failed write is silent: the record in memory still changes for the rest of the run.
    if (auto path = data_file("prefs.json")) write_prefs_file(*path, prefs);
    // The prefs are replaced before the forgetting step, so the push_state that forget_recent
    // sends already carries the new prefs.
    state.replace_prefs(prefs);
    // Turning the memory off forgets what it held, at once and on the page too.
    if (!prefs.remember_recent && !state.recent.empty()) forget_recent(state);
}

bool wayland_session() {
    const char* v = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no Wayland session.
    return v != nullptr && *v != '\0' && is_valid_utf8(v);
}

nlohmann::json build_state(const AppState& state) {
    using json = nlohmann::json;
    // Each value is copied under its own lock, so the object below is built without holding any
    // lock.
    const Prefs prefs = state.prefs();
    const SignInStatus claude = state.claude_status();
    const SignInStatus grok = state.grok_status();
    const DesktopAccess access = state.desktop_access();

    json voices = json::array();
    // The fixed voice, language and speech-language tables go along whole with every push.
    for (const auto& v : VOICES) voices.push_back({{"id", v.id}, {"name", v.name}});
    json langs = json::array();
    for (const auto& l : LANGUAGES) langs.push_back({{"code", l.code}, {"name", l.native_name}});
    json stt = json::array();
    for (auto code : STT_LANGS) stt.push_back(code);

    return json{
        {"claude", sign_in_status_name(claude)},
        {"grok", sign_in_status_name(grok)},
        {"prefs",
         {{"stt_language", prefs.stt_language},
          {"voice", prefs.voice},
          {"translate_target", prefs.translate_target},
          {"insert_mode", insert_mode_name(prefs.insert_mode)},
          {"remember_recent", prefs.remember_recent}}},
        {"recent", state.recent.to_json()},
        {"voices", std::move(voices)},
        {"langs", std::move(langs)},
        {"sttLangs", std::move(stt)},
        {"version", VERSION},
        {"os", OS_NAME},
        {"wayland", wayland_session()},
        // What a Wayland session still lacks, for the settings page to explain.
        {"wayland_access",
         {{"keys", keys_access_name(access.keys)},
          {"group", access.group},
          {"typing", typing_access_name(access.typing)}}},
    };
}

bool remember_dictation(AppState& state, std::string text, bool inserted) {
    // Returns false without touching the list when the memory is off, so the caller can tell that
    // the text was not kept.
    if (!state.prefs().remember_recent) return false;
    // Stamped with wall-clock milliseconds from the state's clock.
    state.recent.add_dictation({std::move(text), inserted, state.clock.wall_ms()});
    push_state(state);
    refresh_tray(state);
    return true;
}

void remember_translation(AppState& state, std::string source, std::string translation) {
    // Unlike a dictation, a translation does not refresh the tray, because the tray's only recent
    // entry concerns the last dictation.
    if (!state.prefs().remember_recent) return;
    state.recent.add_translation(
        {std::move(source), std::move(translation), state.clock.wall_ms()});
    push_state(state);
}

void forget_recent(AppState& state) {
    state.recent.clear();
    push_state(state);
    refresh_tray(state);
}

void refresh_tray(const AppState& state) {
    if (!state.shell) return;
    // The entry is enabled exactly when a recent dictation exists.
    state.shell->set_tray_item_enabled(TrayEvent::MenuCopyLastDictation,
                                       state.recent.last_dictation().has_value());
}

void copy_last_dictation(AppState& state) {
    const auto last = state.recent.last_dictation();
    // Does nothing when there is no dictation or no copy hook. A copy failure reaches only the
    // debug log.
    if (!last || !state.hooks.copy_text) return;
    state.hooks.copy_text(last->text, [](std::expected<void, std::string> r) {
        if (!r) debug_log("tray: the last dictation was not copied: " + r.error());
    });
}

void push_state(const AppState& state) {
    if (!state.shell) return;
    state.shell->emit("main", "state", build_state(state));
}

}  // namespace kivo
