// One running Kivo per Windows session: a named mutex in the session's namespace says whether one
// runs; the running one keeps a message-only window that a later start finds and asks to show its
// settings. Windows frees the mutex when its owner ends, killed or not, so a dead Kivo never
// blocks a start.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kivo::platform {

class SingleInstance {
  public:
    // Claims `app_id` for this session. The primary's window lives on the calling thread, whose
    // message loop then receives the requests of later starts.
    static std::expected<SingleInstance, std::string> claim(std::string_view app_id);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    // True when another process holds the name: this one must not run.
    bool secondary() const;
    // Secondary only: asks the running instance to show itself and waits for its answer (the
    // running one may still be starting: it is looked for again until the time is up).
    std::expected<void, std::string> activate_running(std::chrono::milliseconds timeout) const;
    // Primary only: `show` runs on the claiming thread whenever a later start asks; a request
    // that came before this call is delivered now.
    void on_activate(std::function<void()> show);

    struct State;

  private:
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kivo::platform
