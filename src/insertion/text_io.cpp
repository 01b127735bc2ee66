#include "insertion/text_io.hpp"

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

std::int64_t to_ms(Duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Everything the user has on the clipboard, to be put back afterwards. A clipboard that cannot be
// read counts as an empty one.
ClipboardSnapshot remember(Clipboard& clipboard) {
    auto snapshot = clipboard.snapshot();
    if (!snapshot) {
        debug_log("clipboard snapshot failed: " + snapshot.error());
        return {};
    }
    return std::move(*snapshot);
}

}  // namespace

void TextIo::suppress_gestures_for(Duration window) {
    suppress_for_at_least(clock_.wall_ms() + to_ms(window));
}

TextResult TextIo::press_ctrl_chord(char32_t letter) {
    suppress_gestures_for(CHORD_SUPPRESS);
    auto sender = keys_();
    if (!sender) return std::unexpected(sender.error());
    if (auto r = (*sender)->key(SentKey::control(), KeyAction::Press); !r) return r;
    auto click = (*sender)->key(SentKey::letter(letter), KeyAction::Click);
    // Control must come up whatever happened to the letter, or the user's next keys are chords.
    auto release = (*sender)->key(SentKey::control(), KeyAction::Release);
    if (!release) return release;
    return click;
}

TextResult TextIo::type_text(std::string_view text) {
    suppress_gestures_for(TYPE_SUPPRESS_BASE +
                          TYPE_SUPPRESS_PER_CHAR * static_cast<long>(code_points(text)));
    auto sender = keys_();
    if (!sender) return std::unexpected(sender.error());
    return (*sender)->type_text(text);
}

TextResult TextIo::paste_text(std::string_view text) {
    ClipboardSnapshot previous;
    {
        auto clipboard = guard_.take();
        if (!clipboard) return std::unexpected(CLIPBOARD_UNAVAILABLE);
        previous = remember(**clipboard);
        if (auto set = (*clipboard)->set_text(text); !set) return set;
    }
    clock_.sleep_for(PASTE_BEFORE);
    auto chord = press_ctrl_chord(U'v');
    clock_.sleep_for(PASTE_AFTER);
    if (!previous.empty()) {
        // The application has read the clipboard by now; give the user's content back. A failure
        // here costs only the old clipboard content, so it does not fail the insertion.
        if (auto clipboard = guard_.take()) {
            if (auto r = (*clipboard)->restore(std::move(previous)); !r)
                debug_log("clipboard restore failed: " + r.error());
        }
    }
    return chord;
}

TextResult TextIo::insert_text_blocking(std::string_view text, InsertMode mode) {
    clock_.sleep_for(INSERT_SETTLE);
    if (text.empty()) return {};
    return mode == InsertMode::Type ? type_text(text) : paste_text(text);
}

std::string TextIo::capture_selection_blocking() {
    ClipboardSnapshot previous;
    {
        auto clipboard = guard_.take();
        if (!clipboard) return {};
        previous = remember(**clipboard);
        // Emptied first, so whatever text shows up next is the application's copy.
        (void)(*clipboard)->clear();
    }

    std::string captured;
    if (press_ctrl_chord(U'c')) {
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
        auto r =
            previous.empty() ? (*clipboard)->clear() : (*clipboard)->restore(std::move(previous));
        if (!r) debug_log("clipboard restore failed: " + r.error());
    }
    return captured;
}

TextResult TextIo::set_clipboard_text(std::string_view text) {
    auto clipboard = guard_.take();
    if (!clipboard) return std::unexpected(CLIPBOARD_UNAVAILABLE);
    return (*clipboard)->set_text(text);
}

TextResult TextIo::insert_text(std::string text, InsertMode mode) {
    auto result = std::make_shared<std::optional<TextResult>>();
    runtime_
        .spawn_blocking([this, text = std::move(text), mode, result] {
            try {
                *result = insert_text_blocking(text, mode);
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
