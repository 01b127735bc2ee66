// An Xvfb server of a test's own, on a display number the server picks itself (-displayfd), so
// that parallel test runs never collide. Stopped by its process id when dropped.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace kivo::test {

class XvfbDisplay {
  public:
    // Starts the server and waits until it accepts connections. Empty name() on failure.
    // `extra_args` go to the server as they are (e.g. {"-extension", "RECORD"} to disable one).
    explicit XvfbDisplay(const std::vector<std::string>& extra_args = {},
                         const std::string& screen = "1024x768x24") {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        // Keep the write end away from 3: a dup2 onto itself would leave close-on-exec set.
        const int high = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        ::close(fds[1]);
        fds[1] = high;
        // The child gets the write end as descriptor 3 (dup2 clears close-on-exec there).
        ChildOptions options;
        options.quiet = true;
        options.fds = {{fds[1], 3}};
        std::vector<std::string> argv = {"Xvfb", "-displayfd", "3",   "-screen", "0",
                                         screen, "-nolisten",  "tcp", "-noreset"};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        auto child = ChildProcess::spawn(argv, options);
        ::close(fds[1]);
        if (!child) {
            ::close(fds[0]);
            error_ = child.error();
            return;
        }
        server_ = std::move(*child);
        std::string number;
        char c;
        // The server writes the number and a line feed once it is ready.
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        ::close(fds[0]);
        if (number.empty()) {
            error_ = "Xvfb did not report a display";
            server_.stop();
            return;
        }
        name_ = ":" + number;
    }

    const std::string& name() const { return name_; }
    const std::string& error() const { return error_; }

  private:
    ChildProcess server_;
    std::string name_;
    std::string error_;
};

}  // namespace kivo::test
