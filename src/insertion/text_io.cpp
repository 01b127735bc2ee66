#include "insertion/text_io.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "hotkeys/suppress.hpp"
#include "kit/debug_log.hpp"
#include "kit/utf8.hpp"

namespace kivo {

namespace {

const std::string CLIPBOARD_UNAVAILABLE = "clipboard unavailable";

// Everything the user has on the clipboard, to be put back afterwards, or nothing when it cannot
// be kept whole: the clipboard must then be left alone.
std::optional<ClipboardSnapshot> remember(Clipboard& clipboard) {
    auto snapshot = clipboard.snapshot();
    if (!snapshot) {
        debug_log("clipboard snapshot failed: " + snapshot.error());
        return std::nullopt;
    }
    if (!snapshot->complete) {
        debug_log("the clipboard cannot be kept whole: it is left alone");
        return std::nullopt;
    }
    return std::move(*snapshot);
}

}  // namespace

void TextIo::suppress_gestures_for(Duration window) {
    suppress_for_at_least(clock_.now() + window);
}

TextResult TextIo::wait_for_free_keyboard(KeySender& sender, const StopCheck& stopped) {
    const TimePoint give_up = clock_.now() + MODIFIER_WAIT;
    for (;;) {
        if (stopped && stopped()) return std::unexpected(std::string(INSERT_STOPPED));
        auto held = sender.modifiers_held();
        if (!held) {
            // A platform that cannot tell: go ahead as if nothing were held.
            debug_log("cannot read the modifier keys: " + held.error());
            return {};
        }
        if (!*held) return {};
        if (clock_.now() >= give_up) return std::unexpected(std::string(MODIFIER_HELD));
        clock_.sleep_for(MODIFIER_POLL);
    }
}

TextResult TextIo::press_chord(KeySender& sender, char32_t letter, bool with_shift) {
    suppress_gestures_for(CHORD_SUPPRESS);
    if (auto r = sender.key(SentKey::control(), KeyAction::Press); !r) return r;
    TextResult shift_down;
    if (with_shift) shift_down = sender.key(SentKey::shift(), KeyAction::Press);
    auto click = shift_down ? sender.key(SentKey::letter(letter), KeyAction::Click) : shift_down;
    // The modifiers must come up whatever happened to the letter, or the user's next keys are
    // chords.
    TextResult shift_up;
    if (with_shift) shift_up = sender.key(SentKey::shift(), KeyAction::Release);
    auto release = sender.key(SentKey::control(), KeyAction::Release);
    if (!release) return release;
    if (!shift_up) return shift_up;
    return click;
}

TextResult TextIo::press_ctrl_chord(char32_t letter) {
    auto sender = keys_();
    if (!sender) return std::unexpected(sender.error());
    return press_chord(**sender, letter, false);
}

TextResult TextIo::type_text(KeySender& sender, std::string_view text) {
    suppress_gestures_for(TYPE_SUPPRESS_BASE +
                          TYPE_SUPPRESS_PER_CHAR * static_cast<long>(code_points(text)));
    return sender.type_text(text);
}

// After Ctrl+V the clipboard is given back once the application has fetched the pasted text
// (not before PASTE_AFTER), or after PASTE_AFTER_MAX whether it did or not: an application that
// reads late (a remote desktop, a busy program) must not paste the restored content instead.
void TextIo::wait_until_pasted(TimePoint chord_done) {
    clock_.sleep_until(chord_done + PASTE_AFTER);
    const TimePoint give_up = chord_done + PASTE_AFTER_MAX;
    while (clock_.now() < give_up) {
        if (auto clipboard = guard_.take(); clipboard && (*clipboard)->text_fetched()) return;
        clock_.sleep_for(std::min<Duration>(COPY_POLL, give_up - clock_.now()));
    }
    debug_log("the pasted text was not fetched in time: the clipboard is given back all the same");
}

TextResult TextIo::paste_text(KeySender& sender, std::string_view text) {
    std::optional<ClipboardSnapshot> previous;
    {
        auto clipboard = guard_.take();
        if (!clipboard) return std::unexpected(CLIPBOARD_UNAVAILABLE);
        previous = remember(**clipboard);
        if (previous) {
            if (auto set = (*clipboard)->set_text(text); !set) return set;
        }
    }
    // What the user copied could not be kept: typing leaves it where it is.
    if (!previous) return type_text(sender, text);

    clock_.sleep_for(PASTE_BEFORE);
    auto chord = press_chord(sender, U'v', false);
    const TimePoint chord_done = clock_.now();
    if (chord)
        wait_until_pasted(chord_done);
    else
        clock_.sleep_until(chord_done + PASTE_AFTER);
    if (!previous->empty()) {
        // A failure here costs only the old clipboard content, so it does not fail the insertion.
        if (auto clipboard = guard_.take()) {
            if (auto r = (*clipboard)->restore(std::move(*previous)); !r)
                debug_log("clipboard restore failed: " + r.error());
        }
    }
    return chord;
}

TextResult TextIo::insert_text_blocking(std::string_view text, InsertMode mode,
                                        const StopCheck& stopped) {
    clock_.sleep_for(INSERT_SETTLE);
    if (text.empty()) return {};
    std::lock_guard transaction(transaction_);
    auto sender = keys_();
    if (!sender) return std::unexpected(sender.error());
    if (auto free = wait_for_free_keyboard(**sender, stopped); !free) return free;
    return mode == InsertMode::Type ? type_text(**sender, text) : paste_text(**sender, text);
}

std::string TextIo::capture_selection_blocking() {
    std::lock_guard transaction(transaction_);
    // The focused window's own selection, where the platform has one: no keys, no clipboard.
    {
        auto clipboard = guard_.take();
        if (!clipboard) return {};
        if (auto selected = (*clipboard)->focused_selection(); selected && !selected->empty())
            return std::move(*selected);
    }

    auto sender = keys_();
    if (!sender) return {};
    if (auto free = wait_for_free_keyboard(**sender, {}); !free) {
        debug_log("selection capture: " + free.error());
        return {};
    }
    const CopyChord chord = (*sender)->copy_chord();
    if (chord == CopyChord::NoChord) {
        // Ctrl+C would interrupt the terminal's program.
        debug_log("selection capture: the focused terminal has no copy chord that is safe to send");
        return {};
    }

    std::optional<ClipboardSnapshot> previous;
    {
        auto clipboard = guard_.take();
        if (!clipboard) return {};
        previous = remember(**clipboard);
        if (!previous) return {};
        // Emptied first, so whatever text shows up next is the application's copy.
        (void)(*clipboard)->clear();
    }

    std::string captured;
    if (press_chord(**sender, U'c', chord == CopyChord::CtrlShiftC)) {
        const TimePoint chord_done = clock_.now();
        while (clock_.now() - chord_done < COPY_TIMEOUT) {
            clock_.sleep_for(COPY_POLL);
            auto clipboard = guard_.take();
            if (!clipboard) continue;
            auto text = (*clipboard)->get_text();
            if (text && !text->empty()) {
                captured = std::move(*text);
                break;
            }
        }
    }

    if (auto clipboard = guard_.take()) {
        auto r = previous->empty() ? (*clipboard)->clear()
                                   : (*clipboard)->restore(std::move(*previous));
        if (!r) debug_log("clipboard restore failed: " + r.error());
    }
    return captured;
}

TextResult TextIo::set_clipboard_text(std::string_view text) {
    std::lock_guard transaction(transaction_);
    auto clipboard = guard_.take();
    if (!clipboard) return std::unexpected(CLIPBOARD_UNAVAILABLE);
    return (*clipboard)->set_text(text);
}

TextResult TextIo::insert_text(std::string text, InsertMode mode, StopCheck stopped) {
    auto result = std::make_shared<std::optional<TextResult>>();
    runtime_
        .spawn_blocking([this, text = std::move(text), mode, result, stopped = std::move(stopped)] {
            try {
                *result = insert_text_blocking(text, mode, stopped);
            } catch (const std::exception& e) {
                *result = std::unexpected(std::string("insertion failed: ") + e.what());
            }
        })
        .join();
    if (!*result) return std::unexpected(std::string("insertion failed"));
    return **result;
}

std::string TextIo::capture_selection() {
    auto result = std::make_shared<std::string>();
    runtime_
        .spawn_blocking([this, result] {
            try {
                *result = capture_selection_blocking();
            } catch (const std::exception& e) {
                debug_log(std::string("selection capture failed: ") + e.what());
                result->clear();
            }
        })
        .join();
    return *result;
}

void TextIo::copy_text_command(std::string text, std::function<void(TextResult)> reply) {
    runtime_.spawn_blocking([this, text = std::move(text), reply = std::move(reply)] {
        TextResult r;
        try {
            r = set_clipboard_text(text);
        } catch (const std::exception&) {
            r = std::unexpected(CLIPBOARD_UNAVAILABLE);
        }
        reply(std::move(r));
    });
}

}  // namespace kivo
