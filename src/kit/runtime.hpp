// Where tasks run: `spawn` gives each long-lived task (dispatcher, jobs, watchers) a thread of its
// own; `spawn_blocking` hands short blocking work (typing, pasting, selection capture) to a small
// pool of workers. Both return a handle whose `join` waits for the end; dropping it does not.
// A task that throws is logged ("task failed: …") and counts as ended; the program goes on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kivo {

class TaskHandle {
  public:
    TaskHandle() = default;
    // Waits until the task has returned (or thrown) and what it held has been let go of.
    void join() const;
    bool finished() const;

    // Shared between the handle and the thread that runs the task.
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };

  private:
    friend class Runtime;
    std::shared_ptr<State> st_;
};

class Runtime {
  public:
    explicit Runtime(std::size_t blocking_workers = 2);
    // Waits for the blocking workers to finish queued work; spawned tasks are detached, as a task
    // may wait for ever (the process ends through the tray's quit item).
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    TaskHandle spawn(std::function<void()> task);
    TaskHandle spawn_blocking(std::function<void()> work);

    // Waits until every task spawned so far, every task those start in turn, and all blocking
    // work queued meanwhile has ended. For tests, which must end the tasks' waits first and call
    // this before the state the tasks use goes away; the program never calls it.
    void join_all();

  private:
    void worker_loop();
    // A new task's state, remembered for join_all.
    std::shared_ptr<TaskHandle::State> track();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::pair<std::function<void()>, std::shared_ptr<TaskHandle::State>>> queue_;
    bool stopping_ = false;
    std::vector<std::shared_ptr<TaskHandle::State>> tasks_;  // not known to have ended
    std::vector<std::jthread> workers_;
};

}  // namespace kivo
