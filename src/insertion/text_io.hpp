// Reaching into the focused application: inserting text by typing or pasting, capturing the
// selection, writing the clipboard, and the Ctrl-letter chord that paste and capture are built on.
//
// What the user typed or copied is never damaged:
// - paste and capture put back whatever the user had on the clipboard (text, an image, copied
//   files, rich text); a clipboard that cannot be kept whole is not touched at all (a paste types
//   instead, a capture sends no copy chord);
// - no key is sent while the user holds a modifier, which would turn text into shortcuts;
// - each insertion, capture and clipboard write is one transaction: two jobs never interleave
//   their clipboard steps or their keys;
// - every simulated keystroke first moves the gesture suppression deadline (hotkeys/suppress.hpp).
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/prefs.hpp"
#include "insertion/clipboard_guard.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/key_sender.hpp"

namespace kivo {

using std::chrono::milliseconds;

// Steps of an insertion, a chord and a capture, and the gesture suppression windows they open.
inline constexpr Duration INSERT_SETTLE = milliseconds{60};          // before any insertion
inline constexpr Duration PASTE_BEFORE = milliseconds{40};           // clipboard set -> Ctrl+V
inline constexpr Duration PASTE_AFTER = milliseconds{400};           // Ctrl+V -> restore, at least
inline constexpr Duration PASTE_AFTER_MAX = milliseconds{3000};      // ...at most, unread or not
inline constexpr Duration CHORD_SUPPRESS = milliseconds{400};        // per Ctrl chord
inline constexpr Duration TYPE_SUPPRESS_BASE = milliseconds{200};    // while typing...
inline constexpr Duration TYPE_SUPPRESS_PER_CHAR = milliseconds{4};  // ...plus per character
inline constexpr Duration COPY_POLL = milliseconds{30};              // clipboard poll after Ctrl+C
inline constexpr Duration COPY_TIMEOUT = milliseconds{600};          // give up on the copy
inline constexpr Duration MODIFIER_WAIT = milliseconds{2000};        // for held modifiers to go up
inline constexpr Duration MODIFIER_POLL = milliseconds{10};

using TextResult = std::expected<void, std::string>;
// Asked before the first key goes out: true when the insertion is no longer wanted (the user
// pressed Esc). Nothing is inserted then.
using StopCheck = std::function<bool()>;

inline constexpr std::string_view INSERT_STOPPED = "insertion stopped";
inline constexpr std::string_view MODIFIER_HELD = "a modifier key is held down";

// One per process: it owns the clipboard guard that every clipboard access goes through.
class TextIo {
  public:
    TextIo(Clock& clock, Runtime& runtime, ClipboardFactory clipboard, KeySenderFactory keys)
        : clock_(clock), runtime_(runtime), guard_(std::move(clipboard)), keys_(std::move(keys)) {}
    TextIo(const TextIo&) = delete;
    TextIo& operator=(const TextIo&) = delete;

    // Inserts at the cursor of the focused application. Runs on a blocking worker of the runtime
    // and waits for it. An empty text succeeds (after the initial settle). Waits (up to
    // MODIFIER_WAIT) for the user to let go of every modifier; fails with MODIFIER_HELD if they
    // do not, and with INSERT_STOPPED if `stopped` says so before a key was sent.
    TextResult insert_text(std::string text, InsertMode mode, StopCheck stopped = {});
    // The selected text of the focused application, or "" when nothing was captured. Runs on a
    // blocking worker and waits for it; never fails. The focused window's own selection is read
    // where the platform has one; otherwise its copy chord is sent (none to a terminal that has
    // no safe one).
    std::string capture_selection();
    // Writes the clipboard at once; nothing is remembered or restored. Not for the UI thread, which
    // the clipboard needs free (copy_text_command is the UI thread's way).
    TextResult set_clipboard_text(std::string_view text);
    // Control down, click the letter, Control up (even when the click failed).
    TextResult press_ctrl_chord(char32_t letter);

    // The copy_text page command. The clipboard is served by the UI thread, so the UI thread must
    // never wait for the clipboard guard (a worker holding it may be waiting for the UI thread):
    // the write runs on a blocking worker and `reply` is called from there.
    void copy_text_command(std::string text, std::function<void(TextResult)> reply);

    // The blocking bodies, for callers already on a blocking worker.
    TextResult insert_text_blocking(std::string_view text, InsertMode mode,
                                    const StopCheck& stopped = {});
    std::string capture_selection_blocking();

  private:
    TextResult wait_for_free_keyboard(KeySender& sender, const StopCheck& stopped);
    TextResult type_text(KeySender& sender, std::string_view text);
    TextResult paste_text(KeySender& sender, std::string_view text);
    TextResult press_chord(KeySender& sender, char32_t letter, bool with_shift);
    void wait_until_pasted(TimePoint chord_done);
    void suppress_gestures_for(Duration window);

    Clock& clock_;
    Runtime& runtime_;
    ClipboardGuard guard_;
    KeySenderFactory keys_;
    // Held for a whole insertion, capture or clipboard write, across its waits and keys; the
    // guard inside is held only for single clipboard calls. Never taken on the UI thread, which
    // must stay free to serve the clipboard.
    std::mutex transaction_;
};

}  // namespace kivo
