/*
 * Drives other X clients for the insert system tests: it reads the CLIPBOARD through short xclip
 * runs, starts processes that own the clipboard, sends key events with XTest, and talks to the
 * text field program one line each way over its pipes. Each xclip read is a new process with a 10
 * s limit, so a failed or late run reads as no content. await_chars and await_result share the
 * text field's stdout with every ask, so no other command may come between them, or that command
 * would read the "at" line.
 */
#include "x_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "hex.hpp"

namespace kivo::systest {

using namespace std::chrono_literals;

std::optional<std::string> xclip_clipboard() {
    auto r =
        test::run_program({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, 10s);
    if (!r || r->status != 0) return std::nullopt;
    return r->out;
}

// Splits xclip's output on newlines and keeps a last line that has none, so "TARGETS\nUTF8_STRING"
// gives two entries; a failed run gives an empty list.
std::vector<std::string> xclip_targets() {
    std::vector<std::string> out;
    auto r = test::run_program({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, 10s);
    if (!r || r->status != 0) return out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = r->out.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(r->out.substr(start, nl - start));
    if (start < r->out.size()) out.push_back(r->out.substr(start));
    return out;
}

std::optional<std::string> xclip_read(const std::string& target) {
    auto r = test::run_program({"xclip", "-o", "-selection", "clipboard", "-t", target}, 10s);
    if (!r || r->status != 0) return std::nullopt;
    return r->out;
}

// xclip reads the content from a file given with -i, so the bytes go into a temporary directory
// held by the owner; if the file cannot be written, the owner comes back with no child and ok()
// false.
OtherOwner OtherOwner::xclip(const std::string& target, const std::string& bytes) {
    OtherOwner owner;
    owner.dir_ = std::make_unique<test::TempDir>();
    const auto file = owner.dir_->path() / "content";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0 || !written) return owner;
    } else {
        return owner;
    }
    // In the foreground (-quiet), so that it stays our child and can be stopped by its id.
    test::ChildOptions options;
    options.quiet = true;
    auto child = test::ChildProcess::spawn(
        {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file.string()}, options);
    if (!child) return owner;
    owner.child_ = std::move(*child);
    // It says nothing useful once it owns the selection: ask the selection instead.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for up to 10 s until another client sees `target` among the TARGETS. On
    // timeout ok_ stays false, but the child is still kept.
    while (std::chrono::steady_clock::now() < deadline) {
        const auto offered = xclip_targets();
        if (std::find(offered.begin(), offered.end(), target) != offered.end()) {
            owner.ok_ = true;
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    return owner;
}

OtherOwner OtherOwner::program(const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& forms,
                               const std::vector<std::string>& no_answer) {
    OtherOwner owner;
    std::vector<std::string> argv = {path};
    for (const auto& target : no_answer) {
        argv.push_back("--no-answer");
        argv.push_back(target);
    }
    // Each form is passed as "target=hex", after all the --no-answer pairs; ok_ holds only when
    // the first line within 10 s is exactly "ready".
    for (const auto& [target, bytes] : forms) argv.push_back(target + "=" + to_hex(bytes));
    test::ChildOptions options;
    options.capture_stdout = true;
    auto child = test::ChildProcess::spawn(argv, options);
    if (!child) return owner;
    owner.child_ = std::move(*child);
    owner.ok_ = owner.child_.read_line(10s) == "ready";
    return owner;
}

XTestKeyboard::XTestKeyboard() : display_(XOpenDisplay(nullptr)) {
    int event_base, error_base, major, minor;
    // A server without XTest closes the connection and leaves display_ null, so ok() is false and
    // key() sends nothing.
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
    // A keysym name Xlib does not know, or one on no key of the current mapping, gives code 0 and
    // returns false with no event sent.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
    if (code == 0) return false;
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    // Waits until the server has processed the fake event, so the caller's next step sees its
    // effect.
    XSync(display_, False);
    return true;
}

TextField::TextField(const std::string& program) {
    test::ChildOptions options;
    options.pipe_stdin = true;
    options.capture_stdout = true;
    auto child = test::ChildProcess::spawn({program}, options);
    if (!child) return;
    child_ = std::move(*child);
    // Waits up to 20 s for the first line; if the spawn fails, child_ stays default and ready_
    // false.
    ready_ = child_.read_line(20s) == "ready";
}

std::optional<std::string> TextField::ask(const std::string& command) {
    if (!child_.write(command + "\n")) return std::nullopt;
    return child_.read_line(10s);
}

std::string TextField::get() {
    auto r = ask("get");
    // A missing or malformed reply comes back as the literal text "<no answer>", which a test then
    // compares like any content.
    if (!r || r->rfind("text ", 0) != 0) return "<no answer>";
    return from_hex(r->substr(5));
}

bool TextField::set(const std::string& text) {
    return ask("set " + to_hex(text)) == "ok";
}

bool TextField::select_all() {
    return ask("select_all") == "ok";
}

bool TextField::focus() {
    return ask("focus") == "ok";
}

bool TextField::copy_image(int width, int height) {
    return ask("copy_image " + std::to_string(width) + " " + std::to_string(height)) == "ok";
}

void TextField::await_chars(long chars) {
    // Reads no reply and ignores a failed write; the reply arrives later through await_result.
    child_.write("await " + std::to_string(chars) + "\n");
}

std::optional<long long> TextField::await_result(std::chrono::milliseconds timeout) {
    auto line = child_.read_line(timeout);
    if (!line || line->rfind("at ", 0) != 0) return std::nullopt;
    // A line starting with "at " but without a number after it makes std::stoll throw.
    return std::stoll(line->substr(3));
}

std::string TextField::wait_for(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Asks at least once, even with a zero timeout, so the returned text is always a real reading.
    std::string seen = get();
    while (seen != text && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        seen = get();
    }
    return seen;
}

}  // namespace kivo::systest
