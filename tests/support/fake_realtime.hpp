// The voice service's realtime model behind a fake bridge page, for unit tests: hands out access
// tokens and client secrets (or the answers a test queues), opens sockets, records every frame,
// and answers each response.create with a deterministic "translation" of the last user message,
// streamed as small function-call argument pieces. Everything happens inside the evaluation of
// the relay call, on the caller's thread: a test sees the events queued before the code under test
// waits for them. Switches make it stay silent, close, answer errors or let time pass.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridges.hpp"
#include "support/fake_relay.hpp"
#include "support/manual_clock.hpp"

namespace kivo::test {

// The fake model's translation of one line's text.
inline std::string fake_translation(std::string_view text) {
    return "dịch(" + std::string(text) + ")";
}

// Each line "<tag> text" becomes "<tag> dịch(text)" for tags of the first style; other lines are
// translated whole.
inline std::string fake_translate_message(std::string_view message) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        std::string_view line =
            message.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t close = line.find("] ");
        if (line.starts_with("[#") && close != std::string_view::npos)
            out +=
                std::string(line.substr(0, close + 2)) + fake_translation(line.substr(close + 2));
        else
            out += fake_translation(line);
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

struct FakeSocket {
    std::uint64_t id = 0;
    std::string url;
    nlohmann::json protocols;
    std::vector<std::string> frames;  // text frames as sent
    bool closed = false;              // wsClose was evaluated
};

class FakeRealtime {
  public:
    FakeRealtime(FakeRelay& relay, bridge::Bridges& bridges, ManualClock& clock)
        : bridges_(bridges), clock_(clock) {
        relay.on_fetch([this](const RelayedFetch& f) { return on_fetch(f); });
        relay.on_call([this](bridge::BridgeKind kind, const std::string& name,
                             const nlohmann::json& args) { on_call(kind, name, args); });
    }

    // --- behaviour (set before the code under test runs) ---------------------------------
    std::optional<bridge::BridgeResponse> token_answer;  // default: 200 with a token
    std::deque<bridge::BridgeResponse> secret_answers;   // then: 200 with a new secret
    bool open_event = true;                              // "ws-open" after wsOpen
    bool first_message = true;                           // then "conversation.created"
    bool close_on_open = false;                          // "ws-close" right after the open
    bool silent = false;                                 // no answer to response.create
    bool close_on_response = false;                      // "ws-close" instead of an answer
    std::deque<std::string> errors;  // error messages answered to response.create, in turn
    std::function<std::string(const std::string& message)> reply = fake_translate_message;
    std::size_t piece_chars = 3;  // bytes per delta piece of the arguments
    // Time that passes while the model answers each response.create.
    Duration think = Duration::zero();
    // Runs when a response.create arrives, before the answer (n = 1, 2, ...).
    std::function<void(int n)> on_response;

    // --- record --------------------------------------------------------------------------
    std::vector<FakeSocket> sockets() const {
        std::lock_guard lock(mutex_);
        return sockets_;
    }
    int secret_requests() const {
        std::lock_guard lock(mutex_);
        return secret_requests_;
    }
    // The user messages received, over every socket.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& s : sockets())
            for (const auto& f : s.frames) {
                auto j = nlohmann::json::parse(f, nullptr, false);
                if (j.is_object() && j.value("type", "") == "conversation.item.create" &&
                    j["item"].value("type", "") == "message")
                    out.push_back(j["item"]["content"][0]["text"].get<std::string>());
            }
        return out;
    }

    // Sends one server message (or the close) on socket `id`, as the page would report it.
    void send(std::uint64_t id, const nlohmann::json& event) {
        bridges_.on_bridge_event(bridge::BridgeKind::Xai,
                                 {{"t", "ws-msg"}, {"id", id}, {"text", event.dump()}});
    }
    void close(std::uint64_t id) {
        bridges_.on_bridge_event(bridge::BridgeKind::Xai,
                                 {{"t", "ws-close"}, {"id", id}, {"code", 1006}, {"opened", true}});
    }

  private:
    std::optional<bridge::BridgeResponse> on_fetch(const RelayedFetch& f) {
        if (f.url.ends_with("/v1/dpop/token"))
            return token_answer.value_or(
                FakeRelay::answer(200, R"({"access_token":"tok-1","token_type":"DPoP"})"));
        if (f.url.ends_with("/v1/realtime/client_secrets")) {
            std::lock_guard lock(mutex_);
            ++secret_requests_;
            if (!secret_answers.empty()) {
                auto a = secret_answers.front();
                secret_answers.pop_front();
                return a;
            }
            return FakeRelay::answer(200, R"({"value":"cs-)" + std::to_string(secret_requests_) +
                                              R"(","expires_at":1})");
        }
        return FakeRelay::answer(404, "not found", "text/plain");
    }

    void on_call(bridge::BridgeKind kind, const std::string& name, const nlohmann::json& args) {
        if (kind != bridge::BridgeKind::Xai || args.empty() || !args[0].is_number_unsigned())
            return;
        const std::uint64_t id = args[0].get<std::uint64_t>();
        if (name == "wsOpen") {
            {
                std::lock_guard lock(mutex_);
                sockets_.push_back({id, args.at(1).get<std::string>(), args.at(2), {}, false});
            }
            if (open_event)
                bridges_.on_bridge_event(bridge::BridgeKind::Xai, {{"t", "ws-open"}, {"id", id}});
            if (close_on_open) return close(id);
            if (first_message) send(id, {{"type", "conversation.created"}});
        } else if (name == "wsClose") {
            std::lock_guard lock(mutex_);
            if (auto* s = find(id)) s->closed = true;
        } else if (name == "wsSend" && args.size() >= 2 && args[1].is_string()) {
            on_frame(id, args[1].get<std::string>());
        }
    }

    FakeSocket* find(std::uint64_t id) {
        for (auto& s : sockets_)
            if (s.id == id) return &s;
        return nullptr;
    }

    void on_frame(std::uint64_t id, const std::string& frame) {
        int n = 0;
        std::string user_text;
        {
            std::lock_guard lock(mutex_);
            if (auto* s = find(id)) s->frames.push_back(frame);
            auto j = nlohmann::json::parse(frame, nullptr, false);
            if (!j.is_object()) return;
            const std::string type = j.value("type", "");
            if (type == "conversation.item.create" && j["item"].value("type", "") == "message")
                last_message_[id] = j["item"]["content"][0]["text"].get<std::string>();
            if (type != "response.create") return;
            n = ++responses_;
            user_text = last_message_[id];
        }
        if (on_response) on_response(n);
        if (think != Duration::zero()) clock_.advance(think);
        if (close_on_response) return close(id);
        if (silent) return;
        if (!errors.empty()) {
            const std::string message = errors.front();
            errors.pop_front();
            return send(id, {{"type", "error"}, {"error", {{"message", message}}}});
        }
        const std::string args = nlohmann::json{{"text", reply(user_text)}}.dump();
        const std::string call = "call_" + std::to_string(n);
        send(id, {{"type", "response.created"}});
        // Pieces of about piece_chars bytes, never inside a UTF-8 sequence.
        for (std::size_t at = 0; at < args.size();) {
            std::size_t end = std::min(args.size(), at + piece_chars);
            while (end < args.size() && (static_cast<unsigned char>(args[end]) & 0xC0) == 0x80)
                ++end;
            send(id, {{"type", "response.function_call_arguments.delta"},
                      {"call_id", call},
                      {"delta", args.substr(at, end - at)}});
            at = end;
        }
        send(id, {{"type", "response.function_call_arguments.done"},
                  {"call_id", call},
                  {"arguments", args}});
        send(id, {{"type", "response.done"}});
    }

    bridge::Bridges& bridges_;
    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::vector<FakeSocket> sockets_;
    std::map<std::uint64_t, std::string> last_message_;
    int secret_requests_ = 0;
    int responses_ = 0;
};

}  // namespace kivo::test
