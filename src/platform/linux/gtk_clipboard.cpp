// The GTK clipboard, driven only from the UI thread through the shell's queue.
#include "platform/linux/gtk_clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

#include "kit/debug_log.hpp"
#include "kit/utf8.hpp"
#include "platform/clipboard_snapshot.hpp"
#include "platform/linux/x11_focus.hpp"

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

std::string atom_name(GdkAtom atom) {
    gchar* name = gdk_atom_name(atom);
    std::string s = name ? name : "";
    g_free(name);
    return s;
}

// One snapshot being read, shared by the UI thread's callbacks and the caller waiting for it.
// Every callback holds a reference: GTK may still answer a form long after the caller has given
// up on it (it waits up to 30 s for an owner), and such an answer is then dropped.
struct SnapshotRead {
    std::mutex mutex;
    std::condition_variable cv;
    bool abandoned = false;  // the caller stopped waiting
    bool finished = false;
    bool reading_text = false;
    std::optional<SnapshotBuilder> builder;
    Answer<ClipboardSnapshot> result = ClipboardSnapshot{};
    std::function<void()> wake;  // set when the caller waits on the UI thread itself

    // Under the lock.
    bool settled() const { return abandoned || finished; }
    void finish(Answer<ClipboardSnapshot> r) {
        result = std::move(r);
        finished = true;
        cv.notify_all();
        if (wake) wake();
    }
    // Under the lock: what came back so far, for a caller that stops waiting.
    Answer<ClipboardSnapshot> take_partial() {
        abandoned = true;
        if (finished) return std::move(result);
        if (!builder || reading_text)
            return std::unexpected(std::string("the clipboard did not answer"));
        log_lost();
        return builder->take_snapshot();
    }
    void log_lost() const {
        for (const auto& [target, why] : builder->lost())
            debug_log("clipboard snapshot leaves out " + target + ": " + why);
    }
};

using SnapshotRef = std::shared_ptr<SnapshotRead>;

// Runs `step` on a later turn of the main loop. GTK deletes the answer to a request only after
// its callback has returned, on the same window and property that a request made inside the
// callback may use: a quick owner's new answer would be deleted with the old one.
void on_next_turn(std::function<void()> step) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(step)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The text alone: for an owner that cannot list its forms, and for content too large to keep.
void read_text_for(GtkClipboard* cb, SnapshotRef read) {
    gtk_clipboard_request_text(
        cb,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<SnapshotRef> ref(static_cast<SnapshotRef*>(data));
            SnapshotRead& r = **ref;
            std::lock_guard lock(r.mutex);
            if (r.settled()) return;
            ClipboardSnapshot s;
            if (text) s.text = text;
            // The text alone is the whole content only for an owner that lists no forms; after
            // content over the bound it is a part.
            s.complete = !r.builder.has_value();
            r.finish(std::move(s));
        },
        new SnapshotRef(std::move(read)));
}

struct FormRequest {
    SnapshotRef read;
    std::string target;
};

void on_form(GtkClipboard* cb, GtkSelectionData* data, gpointer user) {
    std::unique_ptr<FormRequest> request(static_cast<FormRequest*>(user));
    Answer<ClipboardItem> answer = std::unexpected(std::string("refused"));
    const gint length = gtk_selection_data_get_length(data);
    if (length >= 0) {
        const guchar* bytes = gtk_selection_data_get_data(data);
        ClipboardItem item;
        item.type = atom_name(gtk_selection_data_get_data_type(data));
        item.format = gtk_selection_data_get_format(data);
        if (bytes) item.bytes = std::vector<std::uint8_t>(bytes, bytes + length);
        answer = std::move(item);
    }
    SnapshotRead& r = *request->read;
    {
        std::lock_guard lock(r.mutex);
        if (r.settled() || r.reading_text) return;
        r.builder->add(request->target, std::move(answer));
        if (!r.builder->too_large()) {
            if (r.builder->complete()) {
                r.log_lost();
                r.finish(r.builder->take_snapshot());
            }
            return;
        }
        r.reading_text = true;
    }
    debug_log("clipboard content over " + std::to_string(CLIPBOARD_SNAPSHOT_MAX_BYTES >> 20) +
              " MiB: only its text is kept");
    on_next_turn([cb, read = request->read] { read_text_for(cb, read); });
}

void on_targets(GtkClipboard* cb, GdkAtom* atoms, gint n_atoms, gpointer data) {
    std::unique_ptr<SnapshotRef> ref(static_cast<SnapshotRef*>(data));
    SnapshotRead& r = **ref;
    std::vector<std::string> wanted;
    {
        std::lock_guard lock(r.mutex);
        if (r.settled()) return;
        if (!atoms || n_atoms <= 0) {
            r.reading_text = true;
        } else {
            std::vector<std::string> offered;
            for (gint i = 0; i < n_atoms; ++i) offered.push_back(atom_name(atoms[i]));
            r.builder.emplace(offered);
            wanted = r.builder->wanted();
            if (wanted.empty()) return r.finish(ClipboardSnapshot{});
        }
    }
    on_next_turn([cb, read = std::move(*ref), wanted = std::move(wanted)] {
        {
            std::lock_guard lock(read->mutex);
            if (read->settled()) return;  // the caller has given up: ask the owner for nothing
        }
        if (wanted.empty()) return read_text_for(cb, read);
        // Every form at once, so that an owner slow with one form delays none of the others. GTK
        // answers at once, inside this loop, for content we own ourselves.
        for (const auto& target : wanted)
            gtk_clipboard_request_contents(cb, gdk_atom_intern(target.c_str(), FALSE), on_form,
                                           new FormRequest{read, target});
    });
}

// On the UI thread: starts reading; the callbacks finish `read`.
void start_snapshot(SnapshotRef read) {
    GtkClipboard* cb = clipboard_on_ui();
    if (!cb) {
        std::lock_guard lock(read->mutex);
        if (!read->settled()) read->finish(std::unexpected(std::string("no display")));
        return;
    }
    {
        std::lock_guard lock(read->mutex);
        if (read->settled()) return;
    }
    gtk_clipboard_request_targets(cb, on_targets, new SnapshotRef(std::move(read)));
}

struct SnapshotItems {
    std::vector<ClipboardItem> items;
};

// Serves another program's request for one of the forms we offered back.
void give_form(GtkClipboard*, GtkSelectionData* data, guint index, gpointer user) {
    const auto& items = static_cast<SnapshotItems*>(user)->items;
    if (index >= items.size()) return;
    const ClipboardItem& item = items[index];
    static const guchar none = 0;
    const std::string& type = item.type.empty() ? item.target : item.type;
    gtk_selection_data_set(data, gdk_atom_intern(type.c_str(), FALSE), item.format,
                           item.bytes.empty() ? &none : item.bytes.data(),
                           static_cast<gint>(item.bytes.size()));
}

class GtkSelectionClipboard final : public Clipboard {
  public:
    GtkSelectionClipboard(GtkShell& shell, std::chrono::milliseconds timeout)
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
        auto owned = std::make_shared<OwnedText>();
        owned->text = std::string(text);
        fetched_ = owned->fetched;
        return run([owned](std::function<void(Answer<void>)> done) {
            GtkClipboard* cb = clipboard_on_ui();
            if (!cb) return done(std::unexpected(std::string("no display")));
            // As gtk_clipboard_set_text offers it, but telling us when another program reads it.
            GtkTargetList* list = gtk_target_list_new(nullptr, 0);
            gtk_target_list_add_text_targets(list, 0);
            gint n = 0;
            GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &n);
            gtk_target_list_unref(list);
            auto* held = new std::shared_ptr<OwnedText>(owned);
            const gboolean set = gtk_clipboard_set_with_data(
                cb, entries, static_cast<guint>(n),
                [](GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
                    const auto& o = *static_cast<std::shared_ptr<OwnedText>*>(user);
                    gtk_selection_data_set_text(data, o->text.data(),
                                                static_cast<gint>(o->text.size()));
                    o->fetched->store(true);
                },
                [](GtkClipboard*, gpointer user) {
                    delete static_cast<std::shared_ptr<OwnedText>*>(user);
                },
                held);
            gtk_target_table_free(entries, n);
            if (!set) {
                delete held;
                return done(std::unexpected(std::string("the clipboard refused the text")));
            }
            gtk_clipboard_set_can_store(cb, nullptr, 0);
            done({});
        });
    }

    bool text_fetched() override { return fetched_ && fetched_->load(); }

    Answer<std::string> focused_selection() override {
        // The answer comes through the UI thread's main loop: a caller on it would wait forever.
        if (shell_.on_ui_thread()) return std::unexpected(std::string("not from the UI thread"));
        return call_on_ui<std::string>(
            shell_,
            [](std::function<void(Answer<std::string>)> done) {
                GdkDisplay* display = gdk_display_get_default();
                if (!display || !GDK_IS_X11_DISPLAY(display))
                    return done(std::unexpected(std::string("not an X11 display")));
                Display* x = gdk_x11_display_get_xdisplay(display);
                const Window owner = XGetSelectionOwner(x, XA_PRIMARY);
                const Window focus = focused_window(x);
                if (owner == None || focus == None)
                    return done(std::unexpected(std::string("no selection or no focus")));
                auto same = same_client(x, owner, focus);
                if (!same) return done(std::unexpected(same.error()));
                if (!*same)
                    return done(std::unexpected(std::string("another window owns the selection")));
                auto* heap_done = new std::function<void(Answer<std::string>)>(std::move(done));
                gtk_clipboard_request_text(
                    gtk_clipboard_get_for_display(display, GDK_SELECTION_PRIMARY),
                    [](GtkClipboard*, const gchar* text, gpointer data) {
                        std::unique_ptr<std::function<void(Answer<std::string>)>> d(
                            static_cast<std::function<void(Answer<std::string>)>*>(data));
                        (*d)(text ? Answer<std::string>(std::string(text))
                                  : Answer<std::string>(std::unexpected(
                                        std::string("the selection holds no text"))));
                    },
                    heap_done);
            },
            timeout_);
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

    Answer<ClipboardSnapshot> snapshot() override {
        auto read = std::make_shared<SnapshotRead>();
        if (shell_.on_ui_thread()) {
            // The answers come through this thread's main loop: run it here until they are in
            // or the time is up, as GTK's own blocking reads do.
            struct Nested {
                GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
                bool timed_out = false;
                ~Nested() { g_main_loop_unref(loop); }
            } nested;
            read->wake = [loop = nested.loop] { g_main_loop_quit(loop); };
            const guint timer = g_timeout_add(
                static_cast<guint>(timeout_.count()),
                [](gpointer n) -> gboolean {
                    static_cast<Nested*>(n)->timed_out = true;
                    g_main_loop_quit(static_cast<Nested*>(n)->loop);
                    return G_SOURCE_REMOVE;
                },
                &nested);
            start_snapshot(read);
            bool done;
            {
                std::lock_guard lock(read->mutex);
                done = read->finished;
            }
            if (!done) g_main_loop_run(nested.loop);
            if (!nested.timed_out) g_source_remove(timer);
            std::lock_guard lock(read->mutex);
            read->wake = nullptr;
            return read->take_partial();
        }
        shell_.post([read] { start_snapshot(read); });
        std::unique_lock lock(read->mutex);
        read->cv.wait_for(lock, timeout_, [&] { return read->finished; });
        return read->take_partial();
    }

    Answer<void> restore(ClipboardSnapshot snapshot) override {
        if (snapshot.items.empty()) {
            if (snapshot.text) return set_text(*snapshot.text);
            return clear();
        }
        auto items = std::make_shared<SnapshotItems>(SnapshotItems{std::move(snapshot.items)});
        return run([items](std::function<void(Answer<void>)> done) {
            GtkClipboard* cb = clipboard_on_ui();
            if (!cb) return done(std::unexpected(std::string("no display")));
            // Held by GTK until another owner takes the clipboard (then given to the clear
            // function) or until we offer something else.
            auto* held = new SnapshotItems(std::move(*items));
            std::vector<GtkTargetEntry> entries;
            for (std::size_t i = 0; i < held->items.size(); ++i)
                entries.push_back(
                    {const_cast<gchar*>(held->items[i].target.c_str()), 0, static_cast<guint>(i)});
            if (!gtk_clipboard_set_with_data(
                    cb, entries.data(), static_cast<guint>(entries.size()), give_form,
                    [](GtkClipboard*, gpointer user) { delete static_cast<SnapshotItems*>(user); },
                    held)) {
                delete held;
                return done(std::unexpected(std::string("the clipboard refused the content")));
            }
            // Like GTK's own text: a clipboard manager may keep it once we exit.
            gtk_clipboard_set_can_store(cb, nullptr, 0);
            done({});
        });
    }

  private:
    struct OwnedText {
        std::string text;
        std::shared_ptr<std::atomic<bool>> fetched = std::make_shared<std::atomic<bool>>(false);
    };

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
    // Whether the text of our last set_text has been read by another program.
    std::shared_ptr<std::atomic<bool>> fetched_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> make_gtk_clipboard(
    GtkShell& shell, std::chrono::milliseconds answer_timeout) {
    if (!gdk_display_get_default()) return std::unexpected(std::string("no display"));
    return std::make_unique<GtkSelectionClipboard>(shell, answer_timeout);
}

}  // namespace kivo::platform
