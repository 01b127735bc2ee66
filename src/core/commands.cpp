/*
 * Resolves a page's command call. The name maps to a Command, command_allowed checks that the
 * calling window and its page URL may issue it, and the arguments must be an object or null. Each
 * command then runs against AppState and answers through `reply`. Most paths reply before
 * returning, but Logout and CopyText hand `reply` to a hook that answers later, Logout from a
 * runtime worker. Main and HUD windows are accepted only on the program's own asset pages, and
 * bridge windows only on their own service's https origin and only for bridge_event.
 */
#include "core/commands.hpp"

#include <string>

#include "kit/debug_log.hpp"
#include "platform/product.hpp"

namespace kivo {

namespace {

using json = nlohmann::json;

constexpr std::string_view NOT_AVAILABLE = "not available";

bool is_asset_page(std::string_view url) {
    // The program's own pages: kivo://app/<anything>.
    std::string prefix(ASSET_ORIGIN);
    // The trailing slash stops a URL from passing when it merely begins with ASSET_ORIGIN's text
    // and carries more host characters after it.
    prefix.push_back('/');
    return url.starts_with(prefix);
}

// Each bridge window on its own service's origin only: the speech page speaks for the speech
// service, the voice page for the voice service, and neither for the other.
bool is_own_bridge_origin(const Endpoints& endpoints, std::string_view label,
                          std::string_view url) {
    std::string origin = url_origin(url);
    // Anything but https is refused before the comparison, even when the configured origin itself
    // is not https.
    if (!origin.starts_with("https://")) return false;
    if (label == "bridge-claude") return origin == url_origin(endpoints.speech_origin);
    if (label == "bridge-xai") return origin == url_origin(endpoints.voice_console_origin);
    return false;
}

// Text argument `name` of the call, or nothing when missing or not text.
std::optional<std::string> text_arg(const json& args, const char* name) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Gives, for example, "invalid args `text` for command `copy_text`".
std::string missing_arg(std::string_view command, std::string_view name) {
    return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`";
}

}  // namespace

std::optional<Command> command_from_name(std::string_view name) {
    if (name == "get_state") return Command::GetState;
    if (name == "set_prefs") return Command::SetPrefs;
    if (name == "login") return Command::Login;
    if (name == "logout") return Command::Logout;
    if (name == "speak_test") return Command::SpeakTest;
    if (name == "copy_text") return Command::CopyText;
    if (name == "fit_hud") return Command::FitHud;
    if (name == "clear_recent") return Command::ClearRecent;
    if (name == "bridge_event") return Command::BridgeEvent;
    return std::nullopt;
}

bool command_allowed(const Endpoints& endpoints, std::string_view label, std::string_view url,
                     Command command) {
    // FitHud and ClearRecent are tested first because each belongs to a single window; the general
    // main/hud rule below would allow them on either window.
    if (command == Command::FitHud) return label == "hud" && is_asset_page(url);
    if (command == Command::ClearRecent) return label == "main" && is_asset_page(url);
    if (label == "main" || label == "hud")
        return command != Command::BridgeEvent && is_asset_page(url);
    // Bridge windows may send only bridge_event. Any other label, including an unknown window, is
    // refused.
    if (label == "bridge-claude" || label == "bridge-xai")
        return command == Command::BridgeEvent && is_own_bridge_origin(endpoints, label, url);
    return false;
}

void route_command(AppState& state, const CommandCall& call,
                   std::function<void(CommandResult)> reply) {
    auto command = command_from_name(call.command);
    if (!command) {
        reply(std::unexpected("command " + call.command + " not found"));
        return;
    }
    if (!command_allowed(state.endpoints, call.label, call.url, *command)) {
        reply(std::unexpected(call.command + " not allowed on window " + call.label));
        return;
    }
    const json& args = call.args;
    // Null args mean a call with no arguments. An array or scalar is refused here, so each case
    // below sees only an object or null.
    if (!args.is_object() && !args.is_null()) {
        reply(std::unexpected("invalid args for command " + call.command));
        return;
    }

    switch (*command) {
        case Command::GetState:
            reply(build_state(state));
            return;

        case Command::SetPrefs: {
            std::optional<Prefs> prefs;
            // With null args or no `prefs` key, prefs stays empty and the call fails.
            if (args.is_object())
                if (auto it = args.find("prefs"); it != args.end()) prefs = decode_prefs(*it);
            if (!prefs) {
                reply(std::unexpected(missing_arg(call.command, "prefs")));
                return;
            }
            save_prefs(state, *prefs);
            reply(json(nullptr));
            return;
        }

        case Command::Login: {
            auto service = text_arg(args, "service");
            if (!service) {
                reply(std::unexpected(missing_arg(call.command, "service")));
                return;
            }
            // Only these two service names reach the login hook.
            if (*service != "claude" && *service != "grok") {
                reply(std::unexpected("unknown service"));
                return;
            }
            if (!state.hooks.login) {
                reply(std::unexpected(std::string(NOT_AVAILABLE)));
                return;
            }
            // The login hook answers synchronously, unlike logout below.
            auto r = state.hooks.login(*service);
            reply(r ? CommandResult(json(nullptr)) : CommandResult(std::unexpected(r.error())));
            return;
        }

        case Command::Logout: {
            if (!state.hooks.logout) {
                reply(std::unexpected(std::string(NOT_AVAILABLE)));
                return;
            }
            // Copies the hook and moves `reply` into the task, so the worker needs nothing from
            // this stack frame after the return below.
            auto hook = state.hooks.logout;
            state.runtime.spawn([hook, reply = std::move(reply)] {
                hook([reply](std::expected<void, std::string> r) {
                    reply(r ? CommandResult(json(nullptr))
                            : CommandResult(std::unexpected(r.error())));
                });
            });
            return;
        }

        case Command::SpeakTest:
            // Never fails: the reading reports through the HUD, not to the page.
            if (state.hooks.speak_test)
                state.hooks.speak_test();
            else
                debug_log("speak test not available");
            reply(json(nullptr));
            return;

        case Command::CopyText: {
            auto text = text_arg(args, "text");
            if (!text) {
                reply(std::unexpected(missing_arg(call.command, "text")));
                return;
            }
            if (!state.hooks.copy_text) {
                reply(std::unexpected(std::string(NOT_AVAILABLE)));
                return;
            }
            // `reply` moves into the hook's callback, which the hook may call later from another
            // thread.
            state.hooks.copy_text(*text, [reply = std::move(reply)](
                                             std::expected<void, std::string> r) {
                reply(r ? CommandResult(json(nullptr)) : CommandResult(std::unexpected(r.error())));
            });
            return;
        }

        case Command::FitHud: {
            // With null args, end() stands for "no height". Any JSON number, integer or float, is
            // accepted and read as a double, so 48 becomes 48.0.
            const auto it = args.is_object() ? args.find("height") : args.end();
            if (it == args.end() || !it->is_number()) {
                reply(std::unexpected(missing_arg(call.command, "height")));
                return;
            }
            // Without a fit_hud hook the call still succeeds, unlike the other commands whose
            // hooks are missing.
            if (state.hooks.fit_hud) state.hooks.fit_hud(it->get<double>());
            reply(json(nullptr));
            return;
        }

        case Command::ClearRecent:
            // Clears the list, pushes the state to the main window and refreshes the tray.
            forget_recent(state);
            reply(json(nullptr));
            return;

        case Command::BridgeEvent: {
            // Only the presence of `ev` is checked; its value may be of any JSON type.
            if (!args.is_object() || !args.contains("ev")) {
                reply(std::unexpected(missing_arg(call.command, "ev")));
                return;
            }
            if (!state.hooks.bridge_event) {
                reply(std::unexpected(std::string(NOT_AVAILABLE)));
                return;
            }
            // The label tells the hook which bridge page sent the event, and command_allowed has
            // already limited it to the two bridge labels.
            state.hooks.bridge_event(call.label, args.at("ev"));
            reply(json(nullptr));
            return;
        }
    }
}

}  // namespace kivo
