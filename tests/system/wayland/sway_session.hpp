// A headless sway for tests: software rendering, no input devices, no XWayland, run as an
// unprivileged user (sway refuses root) with a runtime folder of its own; stopped by process id
// when dropped.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kivo::systest {

class SwaySession {
  public:
    SwaySession();
    bool ok() const { return !socket_.empty(); }
    const std::string& error() const { return error_; }
    // The compositor's socket, as an absolute path (good for WAYLAND_DISPLAY).
    const std::string& socket() const { return socket_; }
    const std::filesystem::path& runtime_dir() const { return runtime_; }

  private:
    test::TempDir dir_;
    std::filesystem::path runtime_;
    test::ChildProcess sway_;
    std::string socket_;
    std::string error_;
};

}  // namespace kivo::systest
