// The texts the native side evaluates in a bridge page: the relay script itself (with the service
// hosts it may install on) and each call on the relay object, written as script literals.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/endpoints.hpp"

namespace kivo::bridge {

// Every call starts with this guard, so a call in a page without the relay does nothing.
inline constexpr std::string_view CALL_PREFIX = "window.__kivo && window.__kivo.";
// The relay object's name in the bridge world, for direct calls.
inline constexpr std::string_view RELAY_OBJECT = "__kivo";

// The script that runs queued calls (without CALL_PREFIX) in one evaluation, in order: one call
// is CALL_PREFIX + call; several share one guard, and a call that throws does not stop the next.
std::string calls_script(std::span<const std::string> calls);

// The relay script, ready to register as a bridge window's initialization script. It installs
// only on the speech service's host and the voice service's console host.
std::string bridge_script(const Endpoints& endpoints);

// The host name of an origin, without port: what the page compares with `location.hostname`.
std::string host_name_of(std::string_view origin);

// A JSON string literal: quotes, backslashes and control characters escaped; invalid UTF-8 is
// replaced, never thrown on.
std::string js_string(std::string_view text);

// The calls, without CALL_PREFIX.
std::string ws_open_call(std::uint64_t id, std::string_view url,
                         const std::vector<std::string>& protocols);
std::string ws_send_text_call(std::uint64_t id, std::string_view text);
std::string ws_send_binary_call(std::uint64_t id, std::span<const std::uint8_t> bytes);
// A binary frame as a direct call: wsSend's arguments before the bytes, as a JSON array.
std::string ws_send_binary_args(std::uint64_t id);
// A call text as a direct call: the method's name and its arguments as a JSON array. Nothing for
// a text that is no call.
struct CallParts {
    std::string_view method;
    std::string args_json;
};
std::optional<CallParts> call_parts(std::string_view call);
std::string ws_close_call(std::uint64_t id);
// `init` is the request options object; anything but an object is written as null.
std::string fetch_call(std::uint64_t id, std::string_view url, const nlohmann::json& init,
                       bool stream);
std::string abort_call(std::uint64_t id);
std::string cookie_call(std::uint64_t id, std::string_view name);

}  // namespace kivo::bridge
