// The voice service's bridge page for unit tests, on a FakeShell: it reads the relay calls the
// bridge client evaluates, answers token requests, records every speech synthesis request, and
// answers those with audio blocks and a final status, either from a script at once or later from
// the test. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/bridges.hpp"
#include "kit/base64.hpp"
#include "support/fake_shell.hpp"
#include "support/relay_script.hpp"

namespace kivo::test {

class FakeVoicePage {
  public:
    struct TtsRequest {
        std::uint64_t id = 0;
        std::string url;
        nlohmann::json init;  // the fetch options as evaluated
        nlohmann::json body;  // init["body"] parsed
        std::string authorization() const { return init["headers"].value("authorization", ""); }
    };
    // What a scripted answer sends: these blocks, then the final status.
    struct Reply {
        std::vector<std::vector<std::uint8_t>> blocks;
        int status = 200;
    };
    // Called for the n-th synthesis request (from 0); nothing leaves it for the test to answer.
    using Script = std::function<std::optional<Reply>(std::size_t n, const TtsRequest&)>;

    FakeVoicePage(FakeShell& shell, bridge::Bridges& bridges) : shell_(shell), bridges_(bridges) {
        shell.set_eval_hook(
            per_relay_call([this](const std::string& label, const std::string& call) {
                if (label == "bridge-xai") on_eval(call);
            }));
    }
    ~FakeVoicePage() { shell_.set_eval_hook(nullptr); }
    FakeVoicePage(const FakeVoicePage&) = delete;
    FakeVoicePage& operator=(const FakeVoicePage&) = delete;

    // Forgets every request and setting (token numbers start at 1 again).
    void reset() {
        std::lock_guard lock(mutex_);
        token_status_ = 200;
        tokens_ = 0;
        script_ = nullptr;
        requests_.clear();
        aborted_.clear();
    }

    void make_ready() {
        (void)bridges_.ensure_page(bridge::BridgeKind::Xai);
        // A new document of the page: it takes over, then reports ready.
        bridges_.on_page_load(bridge::window_label(bridge::BridgeKind::Xai), "",
                              PageLoad::Committed);
        event({{"t", "ready"}});
    }

    // Token requests answer 200 with "tok-<n>" (n counting from 1) unless a status is set here.
    void set_token_status(int status) {
        std::lock_guard lock(mutex_);
        token_status_ = status;
    }
    void set_script(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }

    // Events of a synthesis request's stream, as the page reports them.
    void chunk(std::uint64_t id, const std::vector<std::uint8_t>& bytes) {
        event({{"t", "fetch-chunk"}, {"id", id}, {"b64", bridge::base64_encode(bytes)}});
    }
    void done(std::uint64_t id, int status) {
        event({{"t", "fetch-done"},
               {"id", id},
               {"status", status},
               {"ct", status == 200 ? "application/octet-stream" : "application/json"},
               {"cf", false},
               {"body", ""}});
    }

    // Waits (really, up to `limit`) until there are more than `n` synthesis requests; the n-th.
    std::optional<TtsRequest> request(std::size_t n,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return requests_.size() > n; }))
            return std::nullopt;
        return requests_[n];
    }
    std::vector<TtsRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int token_requests() const {
        std::lock_guard lock(mutex_);
        return tokens_;
    }
    std::vector<std::uint64_t> aborted() const {
        std::lock_guard lock(mutex_);
        return aborted_;
    }
    // Waits (really, up to a limit) until the stream `id` was aborted.
    bool wait_aborted(std::uint64_t id,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] {
            return std::find(aborted_.begin(), aborted_.end(), id) != aborted_.end();
        });
    }

  private:
    void event(const nlohmann::json& ev) { bridges_.on_bridge_event(bridge::BridgeKind::Xai, ev); }

    void on_eval(const std::string& script) {
        static const std::regex fetch_re(
            R"(^window\.__kivo && window\.__kivo\.fetch\((\d+), ("(?:[^"\\]|\\.)*"), (.*), (true|false)\)$)");
        static const std::regex abort_re(R"(^window\.__kivo && window\.__kivo\.abort\((\d+)\)$)");
        std::smatch m;
        if (std::regex_match(script, m, abort_re)) {
            std::lock_guard lock(mutex_);
            aborted_.push_back(std::stoull(m[1]));
            changed_.notify_all();
            return;
        }
        if (!std::regex_match(script, m, fetch_re)) return;
        const std::uint64_t id = std::stoull(m[1]);
        const std::string url = nlohmann::json::parse(m[2].str()).get<std::string>();
        const nlohmann::json init = nlohmann::json::parse(m[3].str());

        if (url.ends_with("/v1/dpop/token")) {
            int status = 0;
            int n = 0;
            {
                std::lock_guard lock(mutex_);
                status = token_status_;
                n = ++tokens_;
            }
            nlohmann::json done_ev = {{"t", "fetch-done"},
                                      {"id", id},
                                      {"status", status},
                                      {"ct", "application/json"},
                                      {"cf", false}};
            done_ev["body"] =
                status == 200 ? nlohmann::json{{"access_token", "tok-" + std::to_string(n)}}.dump()
                              : std::string(R"({"error":"unauthorized"})");
            event(done_ev);
            return;
        }
        if (!url.ends_with("/v1/tts")) return;

        TtsRequest req{id, url, init,
                       nlohmann::json::parse(init.value("body", "null"), nullptr, false)};
        Script script_copy;
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            n = requests_.size();
            requests_.push_back(req);
            script_copy = script_;
            changed_.notify_all();
        }
        if (!script_copy) return;
        if (auto reply = script_copy(n, req)) {
            for (const auto& block : reply->blocks) chunk(id, block);
            done(id, reply->status);
        }
    }

    FakeShell& shell_;
    bridge::Bridges& bridges_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int token_status_ = 200;
    int tokens_ = 0;
    Script script_;
    std::vector<TtsRequest> requests_;
    std::vector<std::uint64_t> aborted_;
};

}  // namespace kivo::test
