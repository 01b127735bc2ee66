/*
 * Builds the text exchanged with web pages: the page API script with its placeholders filled in,
 * event scripts that call the API's hidden __emit, decoding of the messages pages post, encoding
 * of the answers, and the mapping of asset addresses to embedded file names and content types. All
 * JSON goes through nlohmann::json, parsed without exceptions and dumped with invalid UTF-8
 * replaced.
 */
#include "platform/page_api.hpp"

#include "platform/product.hpp"

namespace kivo {

namespace {

using json = nlohmann::json;

// JSON is a JavaScript literal; ensure_ascii keeps U+2028/U+2029 and any odd byte out of the
// script text, and `replace` turns invalid UTF-8 into U+FFFD instead of throwing.
std::string js_literal(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// The guard keeps a second run from redefining window.kivo, and send rejects with the answer's err
// or resolves with its ok. __emit is defined non-enumerable and loops over a copy of the listener
// list, so a listener that unsubscribes during delivery does not cause the next one to be skipped.
// A listener that throws is logged, and the rest still run.
constexpr std::string_view API_SCRIPT = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "kivo")) return;
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = handler.postMessage.bind(handler);
  // The answerless handler, for calls whose outcome nobody waits for.
  const oneWay = window.webkit.messageHandlers.@POST_HANDLER@;
  const postOneWay = oneWay ? oneWay.postMessage.bind(oneWay) : null;
  const listeners = new Map();
  async function send(message) {
    const answer = JSON.parse(await post(JSON.stringify(message)));
    if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
    return answer.ok;
  }
  const api = {
    label: @LABEL@,
    invoke(command, args) {
      return send({ invoke: String(command), args: args === undefined ? null : args });
    },
    listen(name, callback) {
      if (typeof callback !== "function") throw new TypeError("listen needs a function");
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, []);
      const entry = { callback };
      listeners.get(key).push(entry);
      return () => {
        const list = listeners.get(key) || [];
        const i = list.indexOf(entry);
        if (i >= 0) list.splice(i, 1);
      };
    },
    hideWindow() {
      return send({ hide: true });
    },
  };
  if (postOneWay)
    api.post = function (command, args) {
      postOneWay(JSON.stringify({ invoke: String(command), args: args === undefined ? null : args }));
    };
  Object.defineProperty(api, "__emit", {
    value(name, payload) {
      for (const entry of (listeners.get(name) || []).slice()) {
        try {
          entry.callback(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, "kivo", { value: api, enumerable: true });
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    // Searching resumes after the inserted text, so a replacement is never scanned again and one
    // that contains `what` cannot loop.
    for (auto pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

std::string page_api_script(std::string_view label) {
    std::string script(API_SCRIPT);
    replace_all(script, "@POST_HANDLER@", PAGE_POST_HANDLER);
    replace_all(script, "@HANDLER@", PAGE_MESSAGE_HANDLER);
    // The label is filled in last and as a JSON string literal, so placeholder text inside a label
    // stays as it is.
    replace_all(script, "@LABEL@", js_literal(json(std::string(label))));
    return script;
}

PageEvent page_event(std::string_view name, const json& payload) {
    return {std::string(name), js_literal(payload)};
}

std::string event_script(const PageEvent& event) {
    // The `window.kivo&&` guard makes the script do nothing in a page without the API; the payload
    // is already a literal from page_event.
    return "window.kivo&&window.kivo.__emit(" + js_literal(json(event.name)) + "," + event.payload +
           ");";
}

std::string event_script(std::string_view name, const json& payload) {
    return event_script(page_event(name, payload));
}

std::expected<PageMessage, std::string> decode_page_message(std::string_view text) {
    if (text.size() > MAX_PAGE_MESSAGE_BYTES) return std::unexpected("page message too large");
    // Without exceptions, bad JSON yields a discarded value, which fails the object check below.
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) return std::unexpected("malformed page message");
    // Only a literal true asks to hide; a hide of false or any other value falls through to the
    // invoke check.
    if (auto it = j.find("hide"); it != j.end() && *it == true) {
        PageMessage m;
        m.kind = PageMessage::Kind::HideWindow;
        return m;
    }
    auto it = j.find("invoke");
    if (it == j.end() || !it->is_string()) return std::unexpected("malformed page message");
    PageMessage m;
    m.command = it->get<std::string>();
    // A message without args keeps the default-constructed null.
    if (auto a = j.find("args"); a != j.end()) m.args = *a;
    return m;
}

std::string encode_page_answer(const CommandResult& result) {
    json answer = result ? json{{"ok", *result}} : json{{"err", result.error()}};
    // Unlike js_literal, this keeps non-ASCII text as UTF-8, since the page reads the answer with
    // JSON.parse and not as script text.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_asset_url(std::string_view url) {
    std::string prefix(ASSET_ORIGIN);
    prefix.push_back('/');
    return url.starts_with(prefix);
}

std::optional<std::string> asset_name(std::string_view url) {
    std::string_view rest;
    if (url == ASSET_ORIGIN) {
        rest = {};
    } else if (is_asset_url(url)) {
        rest = url.substr(ASSET_ORIGIN.size() + 1);
    } else {
        return std::nullopt;
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return "index.html";
    if (rest.find('/') != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
        rest.find('%') != std::string_view::npos || rest == "." || rest == "..")
        return std::nullopt;
    return std::string(rest);
}

std::string_view asset_mime_type(std::string_view name) {
    // Only the part after the last dot counts, and the match is case-sensitive: "hud.HTML" is
    // served as application/octet-stream.
    auto dot = name.rfind('.');
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext == "html") return "text/html";
    if (ext == "js") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "png") return "image/png";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "json") return "application/json";
    return "application/octet-stream";
}

}  // namespace kivo
