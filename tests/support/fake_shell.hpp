// A Shell for unit tests: records every call (operation, window, arguments) in one ordered list and
// keeps the windows and tray it made. Tests choose which creations fail, hook evaluations to answer
// like a page would, wait for calls made on other threads, and read the record as calls or as short
// text lines. Posted tasks run at once on the caller's thread (what they do is recorded, the post
// itself is not), or, while posts are held, wait until the test runs them, as behind a busy UI
// thread. Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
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

// One call as a line of text: the operation, the window, then the arguments that tell calls of
// that operation apart ("create_window main", "set_size hud 440 96", "quit 0").
inline std::string describe(const ShellCall& c) {
    static const std::map<std::string, std::vector<std::string>> shown = {
        {"set_size", {"width", "height"}},
        {"set_position", {"x", "y"}},
        {"emit", {"name", "payload"}},
        {"eval", {"script"}},
        {"navigate", {"url"}},
        {"set_cookie", {"name", "domain"}},
        {"create_tray", {"id"}},
        {"set_tray_item_enabled", {"enabled"}},
        {"quit", {"code"}},
    };
    std::string line = c.op;
    if (!c.label.empty()) line += " " + c.label;
    if (auto it = shown.find(c.op); it != shown.end()) {
        for (const auto& key : it->second) {
            const auto& v = c.args.at(key);
            line += " " + (v.is_string() ? v.get<std::string>() : v.dump());
        }
    }
    return line;
}

class FakeShell : public Shell {
  public:
    using EvalHook = std::function<void(const std::string& label, const std::string& script)>;

    // --- set-up --------------------------------------------------------------------------
    void add_window(const std::string& label, std::string url = {}) {
        std::lock_guard lock(mutex_);
        WindowOptions options;
        options.label = label;
        options.url = url;
        windows_[label] = {.options = std::move(options), .url = std::move(url)};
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
    // From now on set_cookie never answers (its callback is kept, unanswered).
    void silence_cookie_store() {
        std::lock_guard lock(mutex_);
        silent_cookies_ = true;
    }
    // Creating the window `label` fails (the call is still recorded).
    void fail_window(const std::string& label, std::string error = {}) {
        std::lock_guard lock(mutex_);
        failing_windows_[label] = error.empty() ? "cannot create " + label : std::move(error);
    }
    // Creating any window fails with `error`, as on a desktop without a display.
    void fail_every_window(std::string error) {
        std::lock_guard lock(mutex_);
        every_window_error_ = std::move(error);
    }
    void fail_tray(std::string error) {
        std::lock_guard lock(mutex_);
        tray_error_ = std::move(error);
    }
    // Called after an evaluation in an existing window is recorded, on the caller's thread, with
    // no lock held (so it may call back into whatever evaluated).
    void set_eval_hook(EvalHook hook) {
        std::lock_guard lock(mutex_);
        eval_hook_ = std::move(hook);
    }

    // From now on posted tasks wait in a queue until the test takes or runs them.
    void hold_posts(bool hold = true) {
        std::lock_guard lock(mutex_);
        hold_posts_ = hold;
    }
    // Waits (really, up to a generous limit) until n tasks are held; true when they are.
    bool wait_posts(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return posted_cv_.wait_for(lock, limit, [&] { return posted_.size() >= n; });
    }
    // The held tasks, in the order they were posted, taken out of the queue.
    std::vector<std::function<void()>> take_posts() {
        std::lock_guard lock(mutex_);
        return std::exchange(posted_, {});
    }
    // Runs the held tasks in order, on this thread (they stand for the UI thread).
    void run_posts() {
        for (auto& task : take_posts()) task();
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
    // The calls so far as text lines (see describe), forgetting them.
    std::vector<std::string> take_lines() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        std::transform(calls_.begin(), calls_.end(), std::back_inserter(out), describe);
        calls_.clear();
        return out;
    }
    // The scripts evaluated so far, in order.
    std::vector<std::string> scripts() const {
        std::vector<std::string> out;
        for (const auto& c : calls("eval")) out.push_back(c.args.at("script").get<std::string>());
        return out;
    }
    // The options a window was made with, while it is open.
    std::optional<WindowOptions> window(const std::string& label) const {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return std::nullopt;
        return it->second.options;
    }
    std::optional<TrayOptions> tray() const {
        std::lock_guard lock(mutex_);
        return tray_;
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
        if (every_window_error_) return std::unexpected(*every_window_error_);
        if (auto it = failing_windows_.find(o.label); it != failing_windows_.end())
            return std::unexpected(it->second);
        if (windows_.contains(o.label)) return std::unexpected("window exists: " + o.label);
        windows_[o.label] = {.options = o, .url = o.url};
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
        EvalHook hook;
        {
            std::lock_guard lock(mutex_);
            if (!windows_.contains(label)) return;  // no page to run it
            hook = eval_hook_;
        }
        if (hook) hook(label, script);
    }
    void navigate(const std::string& label, const std::string& url) override {
        record("navigate", label, {{"url", url}});
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(label); it != windows_.end()) it->second.url = url;
    }
    void reload(const std::string& label) override { record("reload", label); }
    std::optional<std::string> current_url(const std::string& label) const override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return std::nullopt;
        return it->second.url;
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
        {
            std::lock_guard lock(mutex_);
            if (silent_cookies_) {
                unanswered_.push_back(std::move(done));
                return;
            }
        }
        if (done) done(profile_outcome());
    }
    void clear_browsing_data(std::function<void(std::expected<void, std::string>)> done) override {
        record("clear_browsing_data", "");
        if (done) done(profile_outcome());
    }
    std::expected<void, std::string> create_tray(const TrayOptions& options) override {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& item : options.items) items.push_back(item.text);
        record("create_tray", "",
               {{"id", options.id}, {"tooltip", options.tooltip}, {"items", items}});
        std::lock_guard lock(mutex_);
        if (tray_error_) return std::unexpected(*tray_error_);
        tray_ = options;
        return {};
    }
    void set_tray_item_enabled(TrayEvent item, bool enabled) override {
        record("set_tray_item_enabled", "",
               {{"item", static_cast<int>(item)}, {"enabled", enabled}});
        std::lock_guard lock(mutex_);
        if (!tray_) return;
        for (auto& i : tray_->items)
            if (i.event == item) i.enabled = enabled;
    }
    // Runs the task at once, on the caller's thread, unless posts are held.
    void post(std::function<void()> task) override {
        if (!task) return;
        {
            std::lock_guard lock(mutex_);
            if (hold_posts_) {
                posted_.push_back(std::move(task));
                posted_cv_.notify_all();
                return;
            }
        }
        task();
    }
    void quit(int code) override {
        record("quit", "", {{"code", code}});
        std::lock_guard lock(mutex_);
        quit_code_ = code;
    }

  private:
    struct Window {
        WindowOptions options;
        std::string url;  // where the page is now
    };

    void record(std::string op, std::string label, nlohmann::json args = nlohmann::json::object()) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(op), std::move(label), std::move(args)});
    }
    std::expected<void, std::string> profile_outcome() const {
        std::lock_guard lock(mutex_);
        return profile_outcome_;
    }

    mutable std::mutex mutex_;
    std::condition_variable posted_cv_;
    bool hold_posts_ = false;
    std::vector<std::function<void()>> posted_;
    std::vector<ShellCall> calls_;
    std::map<std::string, Window> windows_;
    std::map<std::string, std::string> failing_windows_;
    std::optional<std::string> every_window_error_;
    std::optional<std::string> tray_error_;
    std::optional<TrayOptions> tray_;
    std::optional<DisplayInfo> display_;
    std::expected<void, std::string> profile_outcome_;
    bool silent_cookies_ = false;
    std::vector<std::function<void(std::expected<void, std::string>)>> unanswered_;
    std::optional<int> quit_code_;
    EvalHook eval_hook_;
};

}  // namespace kivo::test
