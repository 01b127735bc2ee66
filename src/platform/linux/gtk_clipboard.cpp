// The GTK clipboard, driven only from the UI thread through the shell's queue.
#include "platform/linux/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

#include "kit/utf8.hpp"

namespace kivo::platform {

namespace {

template <class T>
using Answer = std::expected<T, std::string>;

// One pending call: the UI thread fills in the answer, the caller waits for it. Shared, because a
// caller that gave up must not leave the UI thread writing into freed memory.
template <class T>
struct Pending {
    enum class Stage { Queued, Started, Abandoned };
    std::mutex mutex;
    std::condition_variable cv;
    Stage stage = Stage::Queued;
    std::optional<Answer<T>> answer;

    // On the UI thread, before the call runs: false when the caller has given up, so that a call
    // that timed out never runs late (a write then could overwrite a later restore).
    bool begin() {
        std::lock_guard lock(mutex);
        if (stage == Stage::Abandoned) return false;
        stage = Stage::Started;
        return true;
    }
    void give(Answer<T> a) {
        {
            std::lock_guard lock(mutex);
            if (answer) return;
            answer = std::move(a);
        }
        cv.notify_all();
    }
};

GtkClipboard* clipboard_on_ui() {
    GdkDisplay* display = gdk_display_get_default();
    return display ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

// Posts `start` to the shell's UI queue; it answers through the callback it is given, at once or
// later (an asynchronous read). A write answers within `start`: once begun, its outcome is
// awaited even past the timeout, so the caller learns what really happened.
template <class T>
Answer<T> call_on_ui(GtkShell& shell, std::function<void(std::function<void(Answer<T>)>)> start,
                     std::chrono::milliseconds timeout) {
    auto pending = std::make_shared<Pending<T>>();
    shell.post([start = std::move(start), pending] {
        if (!pending->begin()) return;
        start([pending](Answer<T> a) { pending->give(std::move(a)); });
    });

    std::unique_lock lock(pending->mutex);
    const auto answered = [&] { return pending->answer.has_value(); };
    if (!pending->cv.wait_for(lock, timeout, answered)) {
        if (!std::is_void_v<T> || pending->stage != Pending<T>::Stage::Started) {
            pending->stage = Pending<T>::Stage::Abandoned;
            return std::unexpected(std::string("the clipboard did not answer"));
        }
        pending->cv.wait(lock, answered);
    }
    return std::move(*pending->answer);
}

class GtkTextClipboard final : public Clipboard {
  public:
    GtkTextClipboard(GtkShell& shell, std::chrono::milliseconds timeout)
        : shell_(shell), timeout_(timeout) {}

    Answer<std::string> get_text() override {
        if (shell_.on_ui_thread()) {
            // The UI thread cannot wait for an asynchronous answer that it must deliver itself;
            // GTK's blocking read spins a nested main loop instead.
            GtkClipboard* cb = clipboard_on_ui();
            if (!cb) return std::unexpected(std::string("no display"));
            gchar* text = gtk_clipboard_wait_for_text(cb);
            return take_text(text);
        }
        return call_on_ui<std::string>(
            shell_,
            [](std::function<void(Answer<std::string>)> done) {
                GtkClipboard* cb = clipboard_on_ui();
                if (!cb) {
                    done(std::unexpected(std::string("no display")));
                    return;
                }
                auto* heap_done = new std::function<void(Answer<std::string>)>(std::move(done));
                gtk_clipboard_request_text(
                    cb,
                    [](GtkClipboard*, const gchar* text, gpointer data) {
                        auto* d = static_cast<std::function<void(Answer<std::string>)>*>(data);
                        (*d)(text ? Answer<std::string>(std::string(text))
                                  : Answer<std::string>(std::unexpected(
                                        std::string("the clipboard holds no text"))));
                        delete d;
                    },
                    heap_done);
            },
            timeout_);
    }

    Answer<void> set_text(std::string_view text) override {
        if (!is_valid_utf8(text)) return std::unexpected(std::string("text is not valid UTF-8"));
        std::string copy(text);
        return run([copy](std::function<void(Answer<void>)> done) {
            GtkClipboard* cb = clipboard_on_ui();
            if (!cb) return done(std::unexpected(std::string("no display")));
            gtk_clipboard_set_text(cb, copy.data(), static_cast<gint>(copy.size()));
            done({});
        });
    }

    Answer<void> clear() override {
        return run([](std::function<void(Answer<void>)> done) {
            GtkClipboard* cb = clipboard_on_ui();
            if (!cb) return done(std::unexpected(std::string("no display")));
            // gtk_clipboard_clear gives up only a selection we own: take it first, so another
            // program's content goes too and the selection ends with no owner at all.
            gtk_clipboard_set_text(cb, "", 0);
            gtk_clipboard_clear(cb);
            done({});
        });
    }

  private:
    static Answer<std::string> take_text(gchar* text) {
        if (!text) return std::unexpected(std::string("the clipboard holds no text"));
        std::string s(text);
        g_free(text);
        return s;
    }

    Answer<void> run(std::function<void(std::function<void(Answer<void>)>)> op) {
        if (shell_.on_ui_thread()) {
            Answer<void> result = std::unexpected(std::string("no answer"));
            op([&](Answer<void> a) { result = std::move(a); });
            return result;
        }
        return call_on_ui<void>(shell_, std::move(op), timeout_);
    }

    GtkShell& shell_;
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> make_gtk_clipboard(
    GtkShell& shell, std::chrono::milliseconds answer_timeout) {
    if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
    return std::make_unique<GtkTextClipboard>(shell, answer_timeout);
}

}  // namespace kivo::platform
