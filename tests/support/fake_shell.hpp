// A Shell that records every call as one line of text and keeps windows as labels with options.
// Tests choose which creations fail.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace kivo::test {

class FakeShell final : public Shell {
public:
    std::vector<std::string> calls;  // "show main", "create hud", "quit 0", ...
    std::map<std::string, WindowOptions> windows;
    std::optional<TrayOptions> tray;
    std::set<std::string> fail_windows;  // labels whose creation fails
    bool fail_tray = false;
    std::optional<DisplayInfo> display = DisplayInfo{0, 0, 1280, 800, 1.0};

    std::expected<void, std::string> create_window(const WindowOptions& o) override {
        record("create " + o.label);
        if (fail_windows.contains(o.label)) return std::unexpected("cannot create " + o.label);
        std::lock_guard lock(mutex_);
        windows[o.label] = o;
        return {};
    }
    bool has_window(const std::string& label) const override {
        std::lock_guard lock(mutex_);
        return windows.contains(label);
    }
    void show(const std::string& l) override { record("show " + l); }
    void hide(const std::string& l) override { record("hide " + l); }
    void unminimize(const std::string& l) override { record("unminimize " + l); }
    void focus(const std::string& l) override { record("focus " + l); }
    void close(const std::string& l) override {
        record("close " + l);
        std::lock_guard lock(mutex_);
        windows.erase(l);
    }
    void set_size(const std::string& l, int w, int h) override {
        record("size " + l + " " + std::to_string(w) + "x" + std::to_string(h));
    }
    void set_position(const std::string& l, int x, int y) override {
        record("move " + l + " " + std::to_string(x) + "," + std::to_string(y));
    }
    std::optional<DisplayInfo> primary_display() const override { return display; }
    void emit(const std::string& l, const std::string& name, const nlohmann::json& p) override {
        record("emit " + l + " " + name + " " + p.dump());
    }
    void eval(const std::string& l, const std::string& script) override {
        record("eval " + l + " " + script);
    }
    void navigate(const std::string& l, const std::string& url) override {
        record("navigate " + l + " " + url);
    }
    void reload(const std::string& l) override { record("reload " + l); }
    std::optional<std::string> current_url(const std::string& l) const override {
        std::lock_guard lock(mutex_);
        auto it = windows.find(l);
        if (it == windows.end()) return std::nullopt;
        return it->second.url;
    }
    void set_cookie(const std::string& name, const std::string&, const std::string& domain,
                    const std::string&, bool, bool, std::optional<std::int64_t>,
                    std::function<void(std::expected<void, std::string>)> done) override {
        record("cookie " + name + " " + domain);
        if (done) done({});
    }
    void clear_browsing_data(
        std::function<void(std::expected<void, std::string>)> done) override {
        record("clear");
        if (done) done({});
    }
    std::expected<void, std::string> create_tray(const TrayOptions& options) override {
        record("tray " + options.id);
        if (fail_tray) return std::unexpected(std::string("no tray here"));
        tray = options;
        return {};
    }
    void post(std::function<void()> task) override { task(); }
    void quit(int code) override { record("quit " + std::to_string(code)); }

    std::vector<std::string> take_calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls, {});
    }

private:
    void record(std::string line) {
        std::lock_guard lock(mutex_);
        calls.push_back(std::move(line));
    }
    mutable std::mutex mutex_;
};

}  // namespace kivo::test
