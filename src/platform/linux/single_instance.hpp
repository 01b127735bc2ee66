// One running Kivo per desktop session: the program's name on the session bus, held through
// GApplication. A second start finds the name taken, asks its owner to show itself and ends; the
// bus frees the name when the owner's connection drops, so a killed owner never blocks a start.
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
    // Asks the session bus for `app_id` (a D-Bus well-known name). Needs no display. The calling
    // thread's main context (the one the GTK loop runs) receives the requests of later starts.
    // Without a session bus this process runs as the only one it knows of: `unique()` is false.
    static std::expected<SingleInstance, std::string> claim(std::string_view app_id);

    SingleInstance(SingleInstance&&) noexcept;
    SingleInstance& operator=(SingleInstance&&) noexcept;
    ~SingleInstance();

    // True when another process holds the name: this one must not run.
    bool secondary() const;
    // False when the bus could not be reached: a second start would not find this one.
    bool unique() const;
    // Secondary only: asks the running instance to show itself and waits for its answer.
    std::expected<void, std::string> activate_running(std::chrono::milliseconds timeout) const;
    // Primary only: `show` runs on the main loop whenever a later start asks; a request that came
    // before this call is delivered now.
    void on_activate(std::function<void()> show);

    struct State;

  private:
    explicit SingleInstance(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kivo::platform
