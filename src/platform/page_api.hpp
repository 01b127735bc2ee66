// What the shell puts into web pages and takes out of them, as plain text: the page API script
// (kivo.invoke, kivo.listen, kivo.hideWindow), event scripts, page messages and their answers,
// and the mapping of kivo://app/<file> addresses to embedded files. No desktop calls here.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.hpp"

namespace kivo {

// The script message handler the page API posts to.
inline constexpr std::string_view PAGE_MESSAGE_HANDLER = "kivo";
// The handler of `kivo.post`: the same messages, with no answer.
inline constexpr std::string_view PAGE_POST_HANDLER = "kivoPost";
// The isolated script world of the bridge windows: the page API, their init scripts and every
// eval live there, out of reach of the remote page's own scripts.
inline constexpr std::string_view BRIDGE_WORLD = "kivo-bridge";

// The script, run at document start, that defines the frozen object window.kivo for the window
// `label` (see docs/page-api.md). `kivo.post` exists only where the answerless handler does.
std::string page_api_script(std::string_view label);

// An event for a page's listeners: its name and its payload as JSON text. The text is ASCII
// (so also a script literal as it is); text that is not valid UTF-8 is replaced, never refused.
struct PageEvent {
    std::string name;
    std::string payload;
};
PageEvent page_event(std::string_view name, const nlohmann::json& payload);

// The script that delivers an event to the listeners of a page.
std::string event_script(const PageEvent& event);
std::string event_script(std::string_view name, const nlohmann::json& payload);

// The largest page message taken in: well above anything the pages and the services' streams
// send, so that a page cannot make the UI thread decode without limit.
inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 16 * 1024 * 1024;

// One message posted by the page API.
struct PageMessage {
    enum class Kind { Invoke, HideWindow } kind = Kind::Invoke;
    std::string command;  // Invoke only
    nlohmann::json args;  // Invoke only: an object, or null when the page gave none
};
// Fails with "page message too large" above MAX_PAGE_MESSAGE_BYTES, before any decoding.
std::expected<PageMessage, std::string> decode_page_message(std::string_view text);

// The text the page API receives as the answer to a message: {"ok": value} or {"err": text}.
std::string encode_page_answer(const CommandResult& result);

// True for the program's own pages, kivo://app/<anything>.
bool is_asset_url(std::string_view url);
// The embedded file an asset address names ("kivo://app/hud.html?x#y" -> "hud.html"; the bare
// origin names "index.html"). Nothing for other addresses and for names with a folder in them.
std::optional<std::string> asset_name(std::string_view url);
// The content type served for an embedded file, by its extension.
std::string_view asset_mime_type(std::string_view name);

}  // namespace kivo
