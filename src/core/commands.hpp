// The commands the pages may call, the table of which window may call which, and the router that
// checks, decodes and runs a call.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/app_state.hpp"
#include "core/endpoints.hpp"
#include "platform/shell.hpp"

namespace kivo {

enum class Command { GetState, SetPrefs, Login, Logout, SpeakTest, CopyText, FitHud, BridgeEvent };

std::optional<Command> command_from_name(std::string_view name);

// Whether the window `label`, showing the page at `url`, may call `command`.
//  - `main` and `hud` on the program's own pages: every command but bridge_event and fit_hud;
//  - `hud` on the program's own pages: fit_hud too;
//  - `bridge-claude` on the speech service's origin and `bridge-xai` on the voice service's
//    console origin, over HTTPS: bridge_event;
//  - every other window, or any window on another page: nothing.
bool command_allowed(const Endpoints& endpoints, std::string_view label, std::string_view url,
                     Command command);

// Checks the call against the table, decodes its arguments, then runs the command against the
// state. `reply` gets the JSON result or an error text, exactly once: at once for the commands of
// the UI thread, later (from a runtime worker) for logout and copy_text. A refused or malformed
// call runs nothing.
void route_command(AppState& state, const CommandCall& call,
                   std::function<void(CommandResult)> reply);

}  // namespace kivo
