// A Shell that records every call (operation, window label, arguments) in order, for unit tests
// of anything that drives windows, events or the browser profile. Thread-safe.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace kivo::test {

struct ShellCall {
    std::string op;       // "show", "emit", "set_size", ... (the method's name)
    std::string label;    // the window, empty for calls that name none
    nlohmann::json args;  // the other arguments, e.g. {"width": 440, "height": 96}

    bool operator==(const ShellCall&) const = default;
};

inline void PrintTo(const ShellCall& c, std::ostream* os) {
    *os << c.op << "(" << c.label << ", " << c.args.dump() << ")";
}

class FakeShell : public Shell {
  public:
    // --- set-up --------------------------------------------------------------------------
    void add_window(const std::string& label, std::string url = {}) {
        std::lock_guard lock(mutex_);
        windows_.insert(label);
        urls_[label] = std::move(url);
    }
    void set_display(std::optional<DisplayInfo> d) {
        std::lock_guard lock(mutex_);
        display_ = d;
    }
    // The outcome that set_cookie and clear_browsing_data report.
    void set_profile_outcome(std::expected<void, std::string> outcome) {
        std::lock_guard lock(mutex_);
        profile_outcome_ = std::move(outcome);
    }

    // --- inspection ----------------------------------------------------------------------
    std::vector<ShellCall> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Only the calls of one operation (e.g. every "emit").
    std::vector<ShellCall> calls(const std::string& op) const {
        std::lock_guard lock(mutex_);
        std::vector<ShellCall> out;
        std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
                     [&](const ShellCall& c) { return c.op == op; });
        return out;
    }
    void clear_calls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::optional<int> quit_code() const {
        std::lock_guard lock(mutex_);
        return quit_code_;
    }

    // --- Shell ---------------------------------------------------------------------------
    std::expected<void, std::string> create_window(const WindowOptions& o) override {
        record("create_window", o.label,
               {{"url", o.url},
                {"width", o.width},
                {"height", o.height},
                {"visible", o.visible},
                {"focus", o.focus},
                {"kind", static_cast<int>(o.kind)}});
        std::lock_guard lock(mutex_);
        if (windows_.contains(o.label)) return std::unexpected("window exists: " + o.label);
        windows_.insert(o.label);
        urls_[o.label] = o.url;
        return {};
    }
    bool has_window(const std::string& label) const override {
        std::lock_guard lock(mutex_);
        return windows_.contains(label);
    }
    void show(const std::string& label) override { record("show", label); }
    void hide(const std::string& label) override { record("hide", label); }
    void unminimize(const std::string& label) override { record("unminimize", label); }
    void focus(const std::string& label) override { record("focus", label); }
    void close(const std::string& label) override {
        record("close", label);
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        urls_.erase(label);
    }
    void set_size(const std::string& label, int width, int height) override {
        record("set_size", label, {{"width", width}, {"height", height}});
    }
    void set_position(const std::string& label, int x, int y) override {
        record("set_position", label, {{"x", x}, {"y", y}});
    }
    std::optional<DisplayInfo> primary_display() const override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    void emit(const std::string& label, const std::string& name,
              const nlohmann::json& payload) override {
        record("emit", label, {{"name", name}, {"payload", payload}});
    }
    void eval(const std::string& label, const std::string& script) override {
        record("eval", label, {{"script", script}});
    }
    void navigate(const std::string& label, const std::string& url) override {
        record("navigate", label, {{"url", url}});
        std::lock_guard lock(mutex_);
        if (windows_.contains(label)) urls_[label] = url;
    }
    void reload(const std::string& label) override { record("reload", label); }
    std::optional<std::string> current_url(const std::string& label) const override {
        std::lock_guard lock(mutex_);
        auto it = urls_.find(label);
        if (it == urls_.end()) return std::nullopt;
        return it->second;
    }
    void set_cookie(const std::string& name, const std::string& value, const std::string& domain,
                    const std::string& path, bool secure, bool http_only,
                    std::optional<std::int64_t> expires_unix,
                    std::function<void(std::expected<void, std::string>)> done) override {
        record("set_cookie", "",
               {{"name", name},
                {"value", value},
                {"domain", domain},
                {"path", path},
                {"secure", secure},
                {"http_only", http_only},
                {"expires", expires_unix ? nlohmann::json(*expires_unix) : nlohmann::json()}});
        if (done) done(profile_outcome());
    }
    void clear_browsing_data(std::function<void(std::expected<void, std::string>)> done) override {
        record("clear_browsing_data", "");
        if (done) done(profile_outcome());
    }
    // Runs the task at once, on the caller's thread.
    void post(std::function<void()> task) override {
        record("post", "");
        if (task) task();
    }
    void quit(int code) override {
        record("quit", "", {{"code", code}});
        std::lock_guard lock(mutex_);
        quit_code_ = code;
    }

  private:
    void record(std::string op, std::string label, nlohmann::json args = nlohmann::json::object()) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(op), std::move(label), std::move(args)});
    }
    std::expected<void, std::string> profile_outcome() const {
        std::lock_guard lock(mutex_);
        return profile_outcome_;
    }

    mutable std::mutex mutex_;
    std::vector<ShellCall> calls_;
    std::set<std::string> windows_;
    std::map<std::string, std::string> urls_;
    std::optional<DisplayInfo> display_;
    std::expected<void, std::string> profile_outcome_;
    std::optional<int> quit_code_;
};

}  // namespace kivo::test
