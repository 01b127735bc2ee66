/*
 * Builds the script texts the native side evaluates in a bridge page: the relay script with its
 * allowed host list appended as a call argument, and one text for each relay method with its
 * arguments written as JSON literals. The call texts carry no guard of their own. calls_script
 * adds CALL_PREFIX, or a shared guarded wrapper, before evaluation. call_parts splits those same
 * texts back into a method name and a JSON argument array for direct calls. Each JSON dump here
 * replaces invalid UTF-8 instead of throwing.
 */
#include "bridge/relay_calls.hpp"

#include "kit/base64.hpp"
#include "kit/embedded.hpp"

namespace kivo::embedded {
std::span<const Entry> bridge_js();
}

namespace kivo::bridge {

namespace {

using json = nlohmann::json;

// An indent of -1 gives single-line output, and false leaves non-ASCII characters unescaped.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string host_name_of(std::string_view origin) {
    std::string origin_text(origin);
    std::string o = url_origin(origin_text);
    std::string_view rest = o;
    if (auto p = rest.find("://"); p != std::string_view::npos) rest.remove_prefix(p + 3);
    if (rest.starts_with('[')) {  // IPv6 literal: location.hostname keeps the brackets
        auto close = rest.find(']');
        return std::string(close == std::string_view::npos ? rest : rest.substr(0, close + 1));
    }
    // With no colon, find returns npos and substr keeps the whole rest.
    return std::string(rest.substr(0, rest.find(':')));
}

std::string bridge_script(const Endpoints& endpoints) {
    // When bridge.js is not found, value_or gives an empty source, and the script is only the
    // appended argument list.
    auto source = embedded::find(embedded::bridge_js(), "bridge.js");
    json hosts = json::array();
    for (const auto* origin : {&endpoints.speech_origin, &endpoints.voice_console_origin}) {
        std::string h = host_name_of(*origin);
        // An origin that yields no host name is left out of the list rather than sent as an empty
        // string.
        if (!h.empty()) hosts.push_back(h);
    }
    std::string script(source.value_or(""));
    // ASCII-only JSON: safe inside any script, whatever the host names hold.
    script += "(" + hosts.dump(-1, ' ', true, json::error_handler_t::replace) + ");\n";
    return script;
}

std::string calls_script(std::span<const std::string> calls) {
    // A single call needs no wrapper, because the guard alone skips it when the relay is absent.
    if (calls.size() == 1) {
        std::string out;
        out.reserve(CALL_PREFIX.size() + calls[0].size());
        out += CALL_PREFIX;
        out += calls[0];
        return out;
    }
    // With zero calls this branch still runs, and the result is a wrapper that does nothing.
    constexpr std::string_view head = "(function (k) {\nif (!k) return;\n";
    constexpr std::string_view tail = "})(window.__kivo);";
    std::size_t size = head.size() + tail.size();
    for (const auto& c : calls) size += c.size() + 24;
    std::string out;
    out.reserve(size);
    out += head;
    // Each call gets its own try block, so one that throws leaves the following calls running in
    // order.
    for (const auto& c : calls) {
        out += "try { k.";
        out += c;
        out += "; } catch (e) {}\n";
    }
    out += tail;
    return out;
}

std::string js_string(std::string_view text) {
    return dump(json(std::string(text)));
}

std::string ws_open_call(std::uint64_t id, std::string_view url,
                         const std::vector<std::string>& protocols) {
    return "wsOpen(" + std::to_string(id) + ", " + js_string(url) + ", " + dump(json(protocols)) +
           ")";
}

std::string ws_send_text_call(std::uint64_t id, std::string_view text) {
    return "wsSend(" + std::to_string(id) + ", " + js_string(text) + ", null)";
}

std::string ws_send_binary_call(std::uint64_t id, std::span<const std::uint8_t> bytes) {
    // One allocation and one encoding per frame: this runs for every audio frame of a dictation.
    std::string id_text = std::to_string(id);
    std::string out;
    // (n + 2) / 3 * 4 is the padded base64 length: 5 bytes give 7 / 3 * 4 = 8 characters. The 20
    // covers the fixed text around the id.
    out.reserve(CALL_PREFIX.size() + 20 + id_text.size() + (bytes.size() + 2) / 3 * 4);
    out += "wsSend(";
    out += id_text;
    out += ", null, \"";
    base64_encode_append(bytes, out);
    out += "\")";
    return out;
}

// Matches the first two arguments of ws_send_binary_call, with the bytes left out for the caller
// to pass as the third.
std::string ws_send_binary_args(std::uint64_t id) {
    return "[" + std::to_string(id) + ",null]";
}

// For example, "wsClose(7)" gives method "wsClose" and args "[7]". A text with no '(', one
// starting with '(' or one not ending in ')' gives nothing. `method` views `call`, so `call` must
// outlive the result.
std::optional<CallParts> call_parts(std::string_view call) {
    // The texts above: a name, then JSON literals between the parentheses.
    const auto open = call.find('(');
    if (open == 0 || open == std::string_view::npos || !call.ends_with(')')) return std::nullopt;
    CallParts parts{call.substr(0, open), "["};
    parts.args_json += call.substr(open + 1, call.size() - open - 2);
    parts.args_json += ']';
    return parts;
}

std::string ws_close_call(std::uint64_t id) {
    return "wsClose(" + std::to_string(id) + ")";
}

std::string fetch_call(std::uint64_t id, std::string_view url, const json& init, bool stream) {
    return "fetch(" + std::to_string(id) + ", " + js_string(url) + ", " +
           (init.is_object() ? dump(init) : std::string("null")) + ", " +
           (stream ? "true" : "false") + ")";
}

std::string abort_call(std::uint64_t id) {
    return "abort(" + std::to_string(id) + ")";
}

std::string cookie_call(std::uint64_t id, std::string_view name) {
    return "cookie(" + std::to_string(id) + ", " + js_string(name) + ")";
}

}  // namespace kivo::bridge
