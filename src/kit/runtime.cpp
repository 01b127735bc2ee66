// The task threads, the blocking workers and the one place where every task runs.
#include "kit/runtime.hpp"

#include <exception>
#include <string>

#include "kit/debug_log.hpp"

namespace kivo {

namespace {

bool is_done(TaskHandle::State& st) {
    std::lock_guard lock(st.mutex);
    return st.done;
}

void wait_done(TaskHandle::State& st) {
    std::unique_lock lock(st.mutex);
    st.cv.wait(lock, [&] { return st.done; });
}

// Runs a task and marks it done whatever happens. A throw (a malformed service answer read with
// nlohmann's at(), say) ends only that task. The task is destroyed before it is marked done, so
// whoever joins it knows that nothing it captured is still in use.
void run_task(std::function<void()>& task, const std::shared_ptr<TaskHandle::State>& st) {
    try {
        task();
    } catch (const std::exception& e) {
        debug_log(std::string("task failed: ") + e.what());
    } catch (...) {
        debug_log("task failed: unknown exception");
    }
    task = nullptr;
    {
        std::lock_guard lock(st->mutex);
        st->done = true;
    }
    st->cv.notify_all();
}

}  // namespace

void TaskHandle::join() const {
    if (st_) wait_done(*st_);
}

bool TaskHandle::finished() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mutex);
    return st_->done;
}

Runtime::Runtime(std::size_t blocking_workers) {
    for (std::size_t i = 0; i < blocking_workers; ++i)
        workers_.emplace_back([this] { worker_loop(); });
}

Runtime::~Runtime() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    workers_.clear();  // joins
}

std::shared_ptr<TaskHandle::State> Runtime::track() {
    auto st = std::make_shared<TaskHandle::State>();
    std::lock_guard lock(mutex_);
    std::erase_if(tasks_, [](const auto& t) { return is_done(*t); });
    tasks_.push_back(st);
    return st;
}

TaskHandle Runtime::spawn(std::function<void()> task) {
    TaskHandle h;
    h.st_ = track();
    std::thread([task = std::move(task), st = h.st_]() mutable { run_task(task, st); }).detach();
    return h;
}

TaskHandle Runtime::spawn_blocking(std::function<void()> work) {
    TaskHandle h;
    h.st_ = track();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(work), h.st_);
    }
    cv_.notify_one();
    return h;
}

void Runtime::join_all() {
    for (;;) {
        std::vector<std::shared_ptr<TaskHandle::State>> pending;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(tasks_, [](const auto& t) { return is_done(*t); });
            pending = tasks_;
        }
        if (pending.empty()) return;
        // A task may start others before it ends: they are found on the next round.
        for (const auto& st : pending) wait_done(*st);
    }
}

void Runtime::worker_loop() {
    for (;;) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [work, st] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_task(work, st);
    }
}

}  // namespace kivo
