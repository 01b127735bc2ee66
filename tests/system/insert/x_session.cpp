#include "x_session.hpp"
#include "hex.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace kivo::systest {

using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, bool pipe_stdin, bool pipe_stdout, int keep_fd,
             bool quiet) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipe_stdin && pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe_stdout && pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (pipe_stdin) dup2(in[0], 0);
        if (pipe_stdout) dup2(out[1], 1);
        if (keep_fd >= 0) fcntl(keep_fd, F_SETFD, 0);
        if (quiet) {
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pipe_stdin) {
        close(in[0]);
        in_ = in[1];
    }
    if (pipe_stdout) {
        close(out[1]);
        out_ = out[0];
    }
    pid_ = pid;
}

Child::~Child() {
    stop();
}

Child::Child(Child&& o) noexcept : pid_(o.pid_), in_(o.in_), out_(o.out_) {
    o.pid_ = -1;
    o.in_ = o.out_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        stop();
        std::swap(pid_, o.pid_);
        std::swap(in_, o.in_);
        std::swap(out_, o.out_);
    }
    return *this;
}

int Child::wait() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        wait();
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
}

std::optional<std::string> read_line(int fd, std::string& pending,
                                     std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // cleared in the child only
    server_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", "-noreset"},
                    false, false, fds[1]);
    close(fds[1]);
    std::string pending;
    auto line = read_line(fds[0], pending, 15s);
    close(fds[0]);
    if (!line || line->empty()) return;
    display_ = std::atoi(line->c_str());
    setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
}

std::optional<RunResult> run_program(const std::vector<std::string>& argv,
                                     std::chrono::milliseconds timeout) {
    Child c(argv, false, true, -1, true);
    if (!c.running()) return std::nullopt;
    RunResult r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;  // the Child's destructor stops it
        pollfd p{c.stdout_fd(), POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        char buf[4096];
        ssize_t got = read(c.stdout_fd(), buf, sizeof buf);
        if (got <= 0) break;
        r.out.append(buf, static_cast<std::size_t>(got));
    }
    r.status = c.wait();
    return r;
}

std::optional<std::string> xclip_clipboard() {
    auto r = run_program({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 10s);
    if (!r || r->status != 0) return std::nullopt;
    return r->out;
}

XTestKeyboard::XTestKeyboard() : display_(XOpenDisplay(nullptr)) {
    int event_base, error_base, major, minor;
    if (display_ && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

XTestKeyboard::~XTestKeyboard() {
    if (display_) XCloseDisplay(display_);
}

bool XTestKeyboard::key(const std::string& keysym, bool down) {
    if (!display_) return false;
    const KeySym sym = XStringToKeysym(keysym.c_str());
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
    return true;
}

TextField::TextField(const std::string& program) : child_({program}, true, true) {
    auto line = read_line(child_.stdout_fd(), pending_, 20s);
    ready_ = line && *line == "ready";
}

std::optional<std::string> TextField::ask(const std::string& command) {
    std::string c = command + "\n";
    if (write(child_.stdin_fd(), c.data(), c.size()) != static_cast<ssize_t>(c.size()))
        return std::nullopt;
    return read_line(child_.stdout_fd(), pending_, 10s);
}

std::string TextField::get() {
    auto r = ask("get");
    if (!r || r->rfind("text ", 0) != 0) return "<no answer>";
    return from_hex(r->substr(5));
}

bool TextField::set(const std::string& text) {
    return ask("set " + to_hex(text)) == "ok";
}

bool TextField::select_all() {
    return ask("select_all") == "ok";
}

void TextField::await_chars(long chars) {
    std::string c = "await " + std::to_string(chars) + "\n";
    (void)!write(child_.stdin_fd(), c.data(), c.size());
}

std::optional<long long> TextField::await_result(std::chrono::milliseconds timeout) {
    auto line = read_line(child_.stdout_fd(), pending_, timeout);
    if (!line || line->rfind("at ", 0) != 0) return std::nullopt;
    return std::stoll(line->substr(3));
}

std::string TextField::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string seen = get();
    while (seen != text && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        seen = get();
    }
    return seen;
}

}  // namespace kivo::systest
