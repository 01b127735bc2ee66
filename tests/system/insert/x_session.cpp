#include "x_session.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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

TextField::TextField(const std::string& program) {
    test::ChildOptions options;
    options.pipe_stdin = true;
    options.capture_stdout = true;
    auto child = test::ChildProcess::spawn({program}, options);
    if (!child) return;
    child_ = std::move(*child);
    ready_ = child_.read_line(20s) == "ready";
}

std::optional<std::string> TextField::ask(const std::string& command) {
    if (!child_.write(command + "\n")) return std::nullopt;
    return child_.read_line(10s);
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
    child_.write("await " + std::to_string(chars) + "\n");
}

std::optional<long long> TextField::await_result(std::chrono::milliseconds timeout) {
    auto line = child_.read_line(timeout);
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
