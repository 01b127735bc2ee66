// What the WebView2 shell puts into pages and takes out of them, as plain text: the program's own
// pages' https origin and its mapping to the kivo://app addresses the rest of the program uses,
// the page API script over chrome.webview, the framing of page messages, the replies and events
// sent down, and the embedded files' responses. No system calls here.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kit/embedded.hpp"
#include "platform/shell.hpp"

namespace kivo::platform {

// WebView2 serves a host's own content for http(s) addresses only, so the program's pages live
// under this origin inside the web views. `.invalid` never resolves (RFC 6761): no server
// anywhere can answer for it, only the windows that serve it from the embedded files.
inline constexpr std::string_view WEBVIEW_ASSET_ORIGIN = "https://app.kivo.invalid";

// kivo://app/<path> -> https://app.kivo.invalid/<path>; any other address unchanged.
std::string to_webview_url(std::string_view url);
// The way back, for addresses the web view reports; any other address unchanged. Only the exact
// origin maps: a longer host, a port or user information keep the address foreign.
std::string from_webview_url(std::string_view url);

// The page API (docs/page-api.md) for the window `label`: window.kivo over
// chrome.webview.postMessage, and the host's replies and events taken from its "message"
// events. Every message carries `secret`, which only this script knows in the page.
// `removable`: window.kivo can be deleted again (bridge windows, see closing_script).
std::string webview_page_api_script(std::string_view label, std::string_view secret,
                                    bool removable);
// Bridge windows: run after the relay has taken the page API, so that the remote page's own
// scripts can call neither the page API nor the relay; the relay stays within reach of
// bridge_eval_script's evaluations, which carry the window's key.
std::string bridge_closing_script(std::string_view secret);
// A program's evaluation in a bridge window, where `window.__kivo` is the relay.
std::string bridge_eval_script(std::string_view script, std::string_view secret);
// One script of several, for the top document only, each part run even when one before it
// throws, in the given order (WebView2 documents no order between separately added scripts).
std::string join_scripts(std::span<const std::string> parts);

// The one script a window registers for its documents: the page API (asset and bridge windows),
// the window's own init scripts, and for bridge windows the closing script; empty for sign-in
// windows, which get nothing.
std::string window_script(const WindowOptions& options, std::string_view secret);

// A page message as the page API frames it: "<secret>\n<id>\n<json>". Id 0 asks for no reply.
struct FramedMessage {
    std::uint64_t id = 0;
    std::string_view body;
};
// Nothing when the frame is malformed or the secret is not the window's.
std::optional<FramedMessage> unframe_page_message(std::string_view text, std::string_view secret);

// What the host posts down (PostWebMessageAsJson): a command's answer and an event.
std::string reply_json(std::uint64_t id, const CommandResult& result);
std::string event_json(std::string_view name, const nlohmann::json& payload);

// The answer to a request for one of the program's files.
struct AssetResponse {
    int status = 404;
    std::string reason;
    // Header lines separated by CRLF, as CreateWebResourceResponse takes them.
    std::string headers;
    std::string_view body;  // embedded bytes, alive for the whole program
};
// `url` as the web view asks for it (under WEBVIEW_ASSET_ORIGIN).
AssetResponse asset_response(std::span<const embedded::Entry> pages, std::string_view url);

}  // namespace kivo::platform
