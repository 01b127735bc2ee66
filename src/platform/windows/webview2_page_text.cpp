#include "platform/windows/webview2_page_text.hpp"

#include <charconv>
#include <vector>

#include "platform/page_api.hpp"
#include "platform/product.hpp"

namespace kivo::platform {

namespace {

using json = nlohmann::json;

std::string js_literal(const json& value) {
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Swaps one origin for the other when `url` is exactly `from` or lies under `from` + "/".
std::optional<std::string> swap_origin(std::string_view url, std::string_view from,
                                       std::string_view to) {
    if (!url.starts_with(from)) return std::nullopt;
    std::string_view rest = url.substr(from.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return std::string(to) + std::string(rest);
}

// Everything the script uses later is taken before any script of the page runs, so a page that
// replaces JSON, String, Promise or chrome.webview afterwards changes nothing here. The secret is
// only ever joined to the message as a string: no object the page could inspect holds it.
constexpr std::string_view API_SCRIPT = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "kivo")) return;
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const postMessage = webview.postMessage.bind(webview);
  const stringify = JSON.stringify;
  const toText = String;
  const PromiseOf = Promise;
  const freeze = Object.freeze;
  const secret = @SECRET@;
  const waiting = Object.create(null);
  const listeners = Object.create(null);
  let next = 0;
  function send(id, message) {
    postMessage(secret + "\n" + id + "\n" + stringify(message));
  }
  function call(message) {
    return new PromiseOf(function (resolve, reject) {
      next += 1;
      waiting[next] = { resolve: resolve, reject: reject };
      send(next, message);
    });
  }
  function emit(name, payload) {
    const list = listeners[name];
    if (!list) return;
    for (const entry of list.slice()) {
      try {
        entry.callback(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
  webview.addEventListener("message", function (event) {
    const m = event.data;
    if (!m || typeof m !== "object") return;
    if (m.kivo === "reply") {
      const w = waiting[m.id];
      if (!w) return;
      delete waiting[m.id];
      if (Object.prototype.hasOwnProperty.call(m, "err")) w.reject(m.err);
      else w.resolve(m.ok);
    } else if (m.kivo === "event") {
      emit(toText(m.name), m.payload);
    }
  });
  const api = {
    label: @LABEL@,
    invoke(command, args) {
      return call({ invoke: toText(command), args: args === undefined ? null : args });
    },
    post(command, args) {
      send(0, { invoke: toText(command), args: args === undefined ? null : args });
    },
    listen(name, callback) {
      if (typeof callback !== "function") throw new TypeError("listen needs a function");
      const key = toText(name);
      if (!listeners[key]) listeners[key] = [];
      const entry = { callback: callback };
      listeners[key].push(entry);
      return function () {
        const list = listeners[key] || [];
        const i = list.indexOf(entry);
        if (i >= 0) list.splice(i, 1);
      };
    },
    hideWindow() {
      return call({ hide: true });
    },
  };
  freeze(api);
  Object.defineProperty(window, "kivo", { value: api, enumerable: true, configurable: @REMOVABLE@ });
})();
)JS";

// Runs after the relay: the remote page's own scripts get neither the page API nor the relay.
// The relay stays reachable for the program's evaluations through a function that asks for the
// window's key; it is defined even where no relay is (a document of another host), so that no
// page can define it first and so learn the key from an evaluation.
constexpr std::string_view CLOSING_SCRIPT = R"JS((function () {
  "use strict";
  delete window.kivo;
  const relay = window.__kivo;
  if (relay !== undefined) delete window.__kivo;
  const key = @SECRET@;
  Object.defineProperty(window, "__kivoRelay", {
    value: function (given) {
      return given === key ? relay : undefined;
    },
  });
})();
)JS";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

std::string to_webview_url(std::string_view url) {
    if (auto mapped = swap_origin(url, ASSET_ORIGIN, WEBVIEW_ASSET_ORIGIN)) return *mapped;
    return std::string(url);
}

std::string from_webview_url(std::string_view url) {
    if (auto mapped = swap_origin(url, WEBVIEW_ASSET_ORIGIN, ASSET_ORIGIN)) return *mapped;
    return std::string(url);
}

std::string webview_page_api_script(std::string_view label, std::string_view secret,
                                    bool removable) {
    std::string script(API_SCRIPT);
    replace_all(script, "@SECRET@", js_literal(json(std::string(secret))));
    replace_all(script, "@LABEL@", js_literal(json(std::string(label))));
    replace_all(script, "@REMOVABLE@", removable ? "true" : "false");
    return script;
}

std::string bridge_closing_script(std::string_view secret) {
    std::string script(CLOSING_SCRIPT);
    replace_all(script, "@SECRET@", js_literal(json(std::string(secret))));
    return script;
}

std::string bridge_eval_script(std::string_view script, std::string_view secret) {
    // `window.__kivo` in the program's calls names the relay handed over here.
    return "(function (window) {\n" + std::string(script) +
           "\n})({ __kivo: typeof window.__kivoRelay === \"function\" ? window.__kivoRelay(" +
           js_literal(json(std::string(secret))) + ") : undefined });";
}

std::string join_scripts(std::span<const std::string> parts) {
    // WebView2 runs these in every frame; the frames of a page get nothing, as on the other
    // systems, where they are injected into the top document only.
    std::string joined = "if (window.top === window) {\n";
    for (const auto& part : parts) {
        joined += "try {\n";
        joined += part;
        joined += "\n} catch (e) {\n  console.error(e);\n}\n";
    }
    joined += "}\n";
    return joined;
}

std::string window_script(const WindowOptions& options, std::string_view secret) {
    using Kind = WindowOptions::Kind;
    if (options.kind == Kind::SignIn) return {};
    std::vector<std::string> parts;
    parts.push_back(webview_page_api_script(options.label, secret, options.kind == Kind::Bridge));
    for (const auto& s : options.init_scripts) parts.push_back(s);
    if (options.kind == Kind::Bridge) parts.push_back(bridge_closing_script(secret));
    return join_scripts(parts);
}

std::optional<FramedMessage> unframe_page_message(std::string_view text, std::string_view secret) {
    const auto first = text.find('\n');
    if (first == std::string_view::npos) return std::nullopt;
    const std::string_view given = text.substr(0, first);
    // Compared in full whatever differs first: how long a wrong guess takes says nothing.
    if (given.size() != secret.size() || secret.empty()) return std::nullopt;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < secret.size(); ++i)
        differs |= static_cast<unsigned char>(given[i] ^ secret[i]);
    if (differs != 0) return std::nullopt;
    const auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view id_text = text.substr(first + 1, second - first - 1);
    FramedMessage m;
    const auto [end, error] =
        std::from_chars(id_text.data(), id_text.data() + id_text.size(), m.id);
    if (id_text.empty() || error != std::errc() || end != id_text.data() + id_text.size())
        return std::nullopt;
    m.body = text.substr(second + 1);
    return m;
}

std::string reply_json(std::uint64_t id, const CommandResult& result) {
    json reply = {{"kivo", "reply"}, {"id", id}};
    if (result)
        reply["ok"] = *result;
    else
        reply["err"] = result.error();
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_json(std::string_view name, const json& payload) {
    json event = {{"kivo", "event"}, {"name", std::string(name)}, {"payload", payload}};
    return event.dump(-1, ' ', false, json::error_handler_t::replace);
}

AssetResponse asset_response(std::span<const embedded::Entry> pages, std::string_view url) {
    AssetResponse r;
    const std::string address = from_webview_url(url);
    auto name = asset_name(address);
    std::optional<std::string_view> bytes;
    if (name) bytes = embedded::find(pages, *name);
    if (!bytes) {
        r.status = 404;
        r.reason = "Not Found";
        r.headers = "Content-Type: text/plain; charset=utf-8\r\nCache-Control: no-store";
        return r;
    }
    const std::string mime(asset_mime_type(*name));
    r.status = 200;
    r.reason = "OK";
    r.headers = "Content-Type: " + mime;
    if (mime.starts_with("text/") || mime == "application/json") r.headers += "; charset=utf-8";
    r.headers += "\r\nContent-Security-Policy: " + std::string(CONTENT_SECURITY_POLICY);
    r.headers += "\r\nCache-Control: no-store";
    r.body = *bytes;
    return r;
}

}  // namespace kivo::platform
