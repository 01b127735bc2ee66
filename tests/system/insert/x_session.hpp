// Test harness for the insertion system tests: a private Xvfb on a free display, the GTK text
// field program as a child answering over pipes, and running small X clients (xclip).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kivo::systest {

// A child process; stopped (SIGTERM, then waited for) when dropped.
class Child {
public:
    Child() = default;
    // `keep_fd` stays open in the child; `quiet` sends its standard error to /dev/null.
    Child(const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout, int keep_fd = -1,
          bool quiet = false);
    ~Child();
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    // Waits for the exit; the exit status, or -1.
    int wait();
    void stop();

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// One line from `fd` (without its line break), or nothing at end of file or after the time-out.
std::optional<std::string> read_line(int fd, std::string& pending,
                                     std::chrono::milliseconds timeout);

// Xvfb on the first free display; sets DISPLAY for this process and its children.
class Xvfb {
public:
    Xvfb();
    bool ok() const { return display_ >= 0; }
    int display() const { return display_; }

private:
    Child server_;
    int display_ = -1;
};

// Output and exit status of a short-lived program (nothing if it did not end in time).
struct RunResult {
    int status = -1;
    std::string out;
};
std::optional<RunResult> run_program(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds timeout);

// The CLIPBOARD selection as another X client sees it: nothing when it holds no text.
std::optional<std::string> xclip_clipboard();

// The GTK text field program (text_field.cpp) holding the keyboard focus.
class TextField {
public:
    explicit TextField(const std::string& program);
    bool ready() const { return ready_; }
    std::string get();
    bool set(const std::string& text);
    bool select_all();
    // Asks to be told when the content has `chars` characters; collect with await_result.
    void await_chars(long chars);
    // The monotonic time (µs, CLOCK_MONOTONIC) at which the count was reached.
    std::optional<long long> await_result(std::chrono::milliseconds timeout);
    // Waits until the content equals `text` (up to `timeout`); returns the last content seen.
    std::string wait_for(const std::string& text, std::chrono::milliseconds timeout);

private:
    std::optional<std::string> ask(const std::string& command);
    Child child_;
    std::string pending_;
    bool ready_ = false;
};

std::string to_hex(const std::string& s);
std::string from_hex(const std::string& h);

}  // namespace kivo::systest
