// A Shell that only records: windows created, scripts evaluated, navigations. Tests can wait
// (really) for an evaluation, and hook evaluations to answer like a page would.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace kivo::test {

// Keeps a set of open window labels, and eval and navigate are recorded only for labels in that
// set, so calls on a closed or never-created window leave no trace. All records sit behind one
// mutex, and the accessors return copies, so a test can inspect them while other threads keep
// evaluating.
class RecordingShell final : public Shell {
  public:
    struct Eval {
        std::string label;
        std::string script;
    };
    struct Navigation {
        std::string label;
        std::string url;
    };

    // Called after each evaluation is recorded, on the caller's thread, with no lock held.
    std::function<void(const Eval&)> on_eval;
    // Called after a window is created, likewise.
    std::function<void(const WindowOptions&)> on_create;
    // When set, create_window fails with this text.
    std::optional<std::string> create_error;

    // create_error is checked before the duplicate label, so a set error wins even for a new
    // label. A rejected window is neither added nor recorded, and on_create is not called for it.
    std::expected<void, std::string> create_window(const WindowOptions& options) override {
        {
            std::lock_guard lock(mutex_);
            if (create_error) return std::unexpected(*create_error);
            if (windows_.contains(options.label))
                return std::unexpected("window " + options.label + " exists");
            windows_.insert(options.label);
            created_.push_back(options);
        }
        // The hook runs after the lock is released, so it may call back into this shell, for
        // example to evaluate on the new window, without deadlocking on mutex_.
        if (on_create) on_create(options);
        return {};
    }
    bool has_window(const std::string& label) const override {
        std::lock_guard lock(mutex_);
        return windows_.contains(label);
    }
    void close(const std::string& label) override {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    // Waiters are notified before on_eval runs, so wait_for_evals wakes as soon as the evaluation
    // is recorded, even if the hook blocks or evaluates again.
    void eval(const std::string& label, const std::string& script) override {
        Eval e{label, script};
        {
            std::lock_guard lock(mutex_);
            // An evaluation on an unknown window wakes no waiter and never reaches on_eval.
            if (!windows_.contains(label)) return;
            evals_.push_back(e);
        }
        cv_.notify_all();
        if (on_eval) on_eval(e);
    }
    void navigate(const std::string& label, const std::string& url) override {
        std::lock_guard lock(mutex_);
        if (windows_.contains(label)) navigations_.push_back({label, url});
    }

    std::vector<WindowOptions> created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }
    std::vector<Eval> evals() const {
        std::lock_guard lock(mutex_);
        return evals_;
    }
    std::vector<Navigation> navigations() const {
        std::lock_guard lock(mutex_);
        return navigations_;
    }
    // Blocks (really, at most 10 s) until `n` evaluations have been recorded. False on time-out.
    bool wait_for_evals(std::size_t n) {
        std::unique_lock lock(mutex_);
        // The predicate counts every evaluation since the shell was made, not only new ones, so a
        // test that has already seen 3 and wants one more passes 4. If n are already there it
        // returns true at once.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return evals_.size() >= n; });
    }

    // The rest does nothing here.
    void show(const std::string&) override {}
    void hide(const std::string&) override {}
    void unminimize(const std::string&) override {}
    void focus(const std::string&) override {}
    void set_size(const std::string&, int, int) override {}
    void set_position(const std::string&, int, int) override {}
    std::optional<DisplayInfo> primary_display() const override { return std::nullopt; }
    void emit(const std::string&, const std::string&, const nlohmann::json&) override {}
    void reload(const std::string&) override {}
    std::optional<std::string> current_url(const std::string&) const override {
        return std::nullopt;
    }
    void set_cookie(const std::string&, const std::string&, const std::string&, const std::string&,
                    bool, bool, std::optional<std::int64_t>,
                    std::function<void(std::expected<void, std::string>)> done) override {
        // Completion handlers here run synchronously with success, before the call returns.
        done({});
    }
    void clear_browsing_data(std::function<void(std::expected<void, std::string>)> done) override {
        done({});
    }
    // Tasks posted for the UI thread run at once on the caller's thread.
    void post(std::function<void()> task) override { task(); }
    void quit(int) override {}

  private:
    // Mutable so the const accessors can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::set<std::string> windows_;
    std::vector<WindowOptions> created_;
    std::vector<Eval> evals_;
    std::vector<Navigation> navigations_;
};

}  // namespace kivo::test
