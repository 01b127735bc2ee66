// Test harness for the system tests that reach into another application: the GTK text field
// program as a child answering over pipes, the clipboard as another X client (xclip) sees it,
// other applications owning the clipboard, and a user's keystrokes sent with XTest. Processes and
// Xvfb come from tests/support.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

struct _XDisplay;  // Xlib's Display, without Xlib's macros

namespace kivo::systest {

// The CLIPBOARD selection as another X client sees it: nothing when it holds no text.
std::optional<std::string> xclip_clipboard();
// The forms the CLIPBOARD selection offers (its TARGETS), as another X client sees them.
std::vector<std::string> xclip_targets();
// The CLIPBOARD selection in one form, byte for byte; nothing when that form is not given.
std::optional<std::string> xclip_read(const std::string& target);

// Another application owning the clipboard until some client takes it over; stopped when
// dropped. `ok()` once its content is offered.
class OtherOwner {
  public:
    // xclip offering `bytes` as `target`, the one form xclip can offer.
    static OtherOwner xclip(const std::string& target, const std::string& bytes);
    // The clipboard owner program (clipboard_owner.cpp) offering every {target, bytes} form, and
    // offering but never giving each of `no_answer`.
    static OtherOwner program(const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& forms,
                              const std::vector<std::string>& no_answer = {});
    bool ok() const { return ok_; }

  private:
    std::unique_ptr<test::TempDir> dir_;
    test::ChildProcess child_;
    bool ok_ = false;
};

// The GTK text field program (text_field.cpp) holding the keyboard focus.
class TextField {
  public:
    explicit TextField(const std::string& program);
    bool ready() const { return ready_; }
    std::string get();
    bool set(const std::string& text);
    bool select_all();
    // Takes the keyboard focus back from another window.
    bool focus();
    // Copies a w×h image to the clipboard, as the user copying a picture in a GTK program.
    bool copy_image(int width, int height);
    // Asks to be told when the content has `chars` characters; collect with await_result.
    void await_chars(long chars);
    // The monotonic time (µs, CLOCK_MONOTONIC) at which the count was reached.
    std::optional<long long> await_result(std::chrono::milliseconds timeout);
    // Waits until the content equals `text` (up to `timeout`); returns the last content seen.
    std::string wait_for(const std::string& text, std::chrono::milliseconds timeout);

  private:
    std::optional<std::string> ask(const std::string& command);
    test::ChildProcess child_;
    bool ready_ = false;
};

// A user's keyboard: key events sent with XTest on a connection of its own ($DISPLAY).
class XTestKeyboard {
  public:
    XTestKeyboard();
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;
    bool ok() const { return display_ != nullptr; }
    // Presses or releases the key that carries the keysym ("Control_L", "Escape"), and returns
    // once the server has processed the event.
    bool key(const std::string& keysym, bool down);

  private:
    _XDisplay* display_ = nullptr;
};

std::string to_hex(const std::string& s);
std::string from_hex(const std::string& h);

}  // namespace kivo::systest
