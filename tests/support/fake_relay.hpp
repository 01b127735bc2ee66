// Plays the relay script of both bridge pages for unit tests: marks pages ready, records every
// relayed fetch (identifier, page, address, options) and answers buffered fetches with whatever
// the test's handler returns, as the page would, from inside the evaluation; every other call
// (sockets) goes to a second handler.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridges.hpp"
#include "bridge/relay_calls.hpp"
#include "support/fake_shell.hpp"
#include "support/relay_script.hpp"

namespace kivo::test {

struct RelayedFetch {
    bridge::BridgeKind kind = bridge::BridgeKind::Claude;
    std::uint64_t id = 0;
    std::string url;
    nlohmann::json options;
    bool stream = false;
};

class FakeRelay {
  public:
    // Nothing: the page never answers (the fetch times out).
    using Handler = std::function<std::optional<bridge::BridgeResponse>(const RelayedFetch&)>;

    FakeRelay(FakeShell& shell, bridge::Bridges& bridges) : bridges_(bridges) {
        shell.set_eval_hook(per_relay_call(
            [this](const std::string& label, const std::string& call) { on_eval(label, call); }));
    }

    // Creates the page (if needed) and reports it ready.
    void ready(bridge::BridgeKind kind) {
        (void)bridges_.ensure_page(kind);
        // A new document of the page: it takes over, then reports ready.
        bridges_.on_page_load(bridge::window_label(kind), "", PageLoad::Committed);
        bridges_.on_bridge_event(kind, {{"t", "ready"}});
    }
    void ready_both() {
        ready(bridge::BridgeKind::Claude);
        ready(bridge::BridgeKind::Xai);
    }

    // Every other relay call (wsOpen, wsSend, wsClose, abort, cookie), with its arguments as a JSON
    // array, from inside the evaluation.
    using CallHandler = std::function<void(bridge::BridgeKind kind, const std::string& name,
                                           const nlohmann::json& args)>;
    void on_call(CallHandler handler) {
        std::lock_guard lock(mutex_);
        call_handler_ = std::move(handler);
    }

    void on_fetch(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    std::vector<RelayedFetch> fetches() const {
        std::lock_guard lock(mutex_);
        return fetches_;
    }
    // The fetches whose address ends with `path`.
    std::vector<RelayedFetch> fetches(std::string_view path) const {
        std::vector<RelayedFetch> out;
        for (auto& f : fetches())
            if (f.url.ends_with(path)) out.push_back(f);
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        fetches_.clear();
    }

    static bridge::BridgeResponse answer(std::uint16_t status, std::string body = {},
                                         std::string content_type = "application/json",
                                         bool challenged = false) {
        return {status, std::move(content_type), challenged, std::move(body)};
    }

  private:
    void on_eval(const std::string& label, const std::string& script) {
        auto kind = bridge::kind_from_label(label);
        const std::string prefix = std::string(bridge::CALL_PREFIX) + "fetch(";
        if (!kind || !script.ends_with(")")) return;
        if (!script.starts_with(prefix)) return on_other_call(*kind, script);
        // The arguments are JSON literals: identifier, address, options, stream flag.
        auto args = nlohmann::json::parse(
            "[" + script.substr(prefix.size(), script.size() - prefix.size() - 1) + "]", nullptr,
            false);
        if (!args.is_array() || args.size() != 4) return;
        RelayedFetch f{*kind, args[0].get<std::uint64_t>(), args[1].get<std::string>(), args[2],
                       args[3].get<bool>()};
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            fetches_.push_back(f);
            handler = handler_;
        }
        if (f.stream || !handler) return;
        auto r = handler(f);
        if (!r) return;
        bridges_.on_bridge_event(*kind, {{"t", "fetch-done"},
                                         {"id", f.id},
                                         {"status", r->status},
                                         {"ct", r->content_type},
                                         {"cf", r->cf_mitigated},
                                         {"body", r->body}});
    }

    void on_other_call(bridge::BridgeKind kind, const std::string& script) {
        const std::size_t start = bridge::CALL_PREFIX.size();
        const std::size_t paren = script.find('(', start);
        if (!script.starts_with(bridge::CALL_PREFIX) || paren == std::string::npos) return;
        auto args = nlohmann::json::parse(
            "[" + script.substr(paren + 1, script.size() - paren - 2) + "]", nullptr, false);
        CallHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = call_handler_;
        }
        if (handler && args.is_array()) handler(kind, script.substr(start, paren - start), args);
    }

    bridge::Bridges& bridges_;
    mutable std::mutex mutex_;
    Handler handler_;
    CallHandler call_handler_;
    std::vector<RelayedFetch> fetches_;
};

}  // namespace kivo::test
