// Child processes for system tests: spawn with extra environment, write the child's standard input,
// read its standard output line by line with a deadline, run a short program to its end, stop a
// child by its process id. Header-only, POSIX.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kivo::test {

struct ChildOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) this environment
    bool capture_stdout = false;             // read it with ChildProcess::read_line()
    bool pipe_stdin = false;                 // write it with ChildProcess::write()
    bool quiet = false;                      // standard output and error to /dev/null
    // Descriptors of ours given to the child under another number: {ours, child's}.
    std::vector<std::pair<int, int>> fds;
};

class ChildProcess {
  public:
    using Options = ChildOptions;

    ChildProcess() = default;
    ChildProcess(ChildProcess&& o) noexcept
        : pid_(std::exchange(o.pid_, -1)),
          in_(std::exchange(o.in_, -1)),
          out_(std::exchange(o.out_, -1)),
          buffer_(std::move(o.buffer_)) {}
    ChildProcess& operator=(ChildProcess&& o) noexcept {
        if (this != &o) {
            stop();
            pid_ = std::exchange(o.pid_, -1);
            in_ = std::exchange(o.in_, -1);
            out_ = std::exchange(o.out_, -1);
            buffer_ = std::move(o.buffer_);
        }
        return *this;
    }
    ~ChildProcess() { stop(); }

    static std::expected<ChildProcess, std::string> spawn(
        const std::vector<std::string>& argv, const ChildOptions& options = ChildOptions()) {
        if (argv.empty()) return std::unexpected(std::string("no program"));
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : options.env) env[k] = v;
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& s : env_strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv_copy = argv;
        for (auto& s : argv_copy) args.push_back(s.data());
        args.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int in_fds[2] = {-1, -1};
        if (options.pipe_stdin) {
            if (::pipe2(in_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe"));
            posix_spawn_file_actions_adddup2(&actions, in_fds[0], STDIN_FILENO);
        }
        int pipe_fds[2] = {-1, -1};
        if (options.capture_stdout) {
            if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe"));
            posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        } else if (options.quiet) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        if (options.quiet)
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        for (auto [ours, theirs] : options.fds)
            posix_spawn_file_actions_adddup2(&actions, ours, theirs);

        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        if (in_fds[0] >= 0) ::close(in_fds[0]);
        if (rc != 0) {
            if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
            if (in_fds[1] >= 0) ::close(in_fds[1]);
            return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
        }
        ChildProcess child;
        child.pid_ = pid;
        child.in_ = in_fds[1];
        child.out_ = pipe_fds[0];
        return child;
    }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Writes all of `text` to the child's standard input (pipe_stdin); false when it cannot.
    bool write(std::string_view text) {
        while (!text.empty()) {
            if (in_ < 0) return false;
            const ssize_t n = ::write(in_, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything the child writes until it closes its output, or nothing at the deadline.
    std::optional<std::string> read_all(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_ >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                break;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
        return std::exchange(buffer_, {});
    }

    // The next line of the child's output (without the line feed), or nothing at the deadline
    // or at the end of its output.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (out_ < 0) return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) {
                ::close(out_);
                out_ = -1;
                continue;
            }
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Waits for the child to end by itself; its exit status, or -1.
    int wait() {
        if (pid_ < 0) return -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // SIGTERM, then SIGKILL if it has not ended within two seconds.
    void stop() {
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 200; ++i) {
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
            }
        }
        if (out_ >= 0) {
            ::close(out_);
            out_ = -1;
        }
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// Output and exit status of a short-lived program.
struct RunResult {
    int status = -1;
    std::string out;
};

// Runs a program to its end, its standard error silenced; nothing when it cannot start or does
// not end within `timeout` (it is then stopped).
inline std::optional<RunResult> run_program(const std::vector<std::string>& argv,
                                            std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.capture_stdout = true;
    options.quiet = true;
    auto child = ChildProcess::spawn(argv, options);
    if (!child) return std::nullopt;
    auto out = child->read_all(timeout);
    if (!out) return std::nullopt;
    RunResult r;
    r.out = std::move(*out);
    r.status = child->wait();
    return r;
}

}  // namespace kivo::test
