#include "kit/runtime.hpp"

namespace kivo {

namespace {

void mark_done(const std::shared_ptr<TaskHandle::State>& st) {
    {
        std::lock_guard lock(st->mutex);
        st->done = true;
    }
    st->cv.notify_all();
}

}  // namespace

void TaskHandle::join() const {
    if (!st_) return;
    std::unique_lock lock(st_->mutex);
    st_->cv.wait(lock, [&] { return st_->done; });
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

TaskHandle Runtime::spawn(std::function<void()> task) {
    TaskHandle h;
    h.st_ = std::make_shared<TaskHandle::State>();
    std::thread([task = std::move(task), st = h.st_] {
        task();
        mark_done(st);
    }).detach();
    return h;
}

TaskHandle Runtime::spawn_blocking(std::function<void()> work) {
    TaskHandle h;
    h.st_ = std::make_shared<TaskHandle::State>();
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(work), h.st_);
    }
    cv_.notify_one();
    return h;
}

void Runtime::worker_loop() {
    for (;;) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [work, st] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        work();
        mark_done(st);
    }
}

}  // namespace kivo
