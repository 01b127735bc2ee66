// The real HUD window (the program's pages, HUD controller, window options and page commands)
// driven line by line from standard input, and frames of the screen grabbed from inside its own
// main loop, so that a system test can see what a person sees right after each step.
//
// Prints "ready" once the page has loaded, then answers each line with "ok" (or "error ...") after
// its step has reached the window:
//   show <mode> <hex text> <hex note>    show_hud
//   hide                                 what Esc does
//   level <number>                       the microphone level
//   grab <dir> <count> <every ms> <x> <y> <w> <h>
//                                        <count> PNG frames of that part of the screen, the first
//                                        at once; "ok" when the last one is written
#include <gtk/gtk.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/app.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "hud/hud.hpp"
#include "kit/clock.hpp"
#include "kit/runtime.hpp"
#include "platform/assets.hpp"
#include "platform/linux/gtk_shell.hpp"

namespace {

std::shared_ptr<kivo::AppState> state;

void answer(const std::string& line) {
    std::cout << line << std::endl;
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// After every step already posted to the UI thread.
void answer_after_posted(std::string line) {
    state->shell->post([line = std::move(line)] { answer(line); });
}

struct Grab {
    std::string dir;
    int count = 0;
    int taken = 0;
    GdkRectangle area{};
};

bool grab_one(Grab& g) {
    GdkPixbuf* frame = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), g.area.x, g.area.y,
                                                  g.area.width, g.area.height);
    if (!frame) return false;
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%03d.png", g.taken);
    const bool saved = gdk_pixbuf_save(frame, (g.dir + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(frame);
    ++g.taken;
    return saved;
}

gboolean on_grab_timer(gpointer data) {
    auto* g = static_cast<Grab*>(data);
    if (!grab_one(*g)) {
        answer("error grab");
        delete g;
        return G_SOURCE_REMOVE;
    }
    if (g->taken < g->count) return G_SOURCE_CONTINUE;
    answer("ok");
    delete g;
    return G_SOURCE_REMOVE;
}

void run_line(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "show") {
        std::string mode, text, note;
        in >> mode >> text >> note;
        kivo::show_hud(*state, mode, from_hex(text == "-" ? "" : text),
                       from_hex(note == "-" ? "" : note));
        answer_after_posted("ok");
    } else if (verb == "hide") {
        kivo::hide_hud(*state);
        answer_after_posted("ok");
    } else if (verb == "level") {
        double v = 0;
        in >> v;
        kivo::send_hud_level(*state, v);
        answer_after_posted("ok");
    } else if (verb == "grab") {
        auto* g = new Grab;
        int every = 0;
        in >> g->dir >> g->count >> every >> g->area.x >> g->area.y >> g->area.width >>
            g->area.height;
        if (!in || g->count < 1 || every < 1) {
            delete g;
            answer("error usage");
            return;
        }
        // The first frame now, in this very step; the others on a timer of the same loop.
        if (!grab_one(*g)) {
            delete g;
            answer("error grab");
        } else if (g->taken == g->count) {
            delete g;
            answer("ok");
        } else {
            g_timeout_add(static_cast<guint>(every), on_grab_timer, g);
        }
    } else {
        answer("error unknown " + verb);
    }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &text, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        state->shell->quit(0);
        return G_SOURCE_REMOVE;
    }
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) run_line(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 2;
    static kivo::Runtime runtime;
    auto shell =
        std::make_shared<kivo::platform::GtkShell>(kivo::platform::GtkShell::default_config(
            kivo::embedded::ui_pages(), kivo::embedded::app_icons()));
    state = std::make_shared<kivo::AppState>(shell, kivo::Endpoints{}, kivo::Prefs{},
                                             kivo::system_clock(), runtime);
    state->hooks.fit_hud = [](double height) { kivo::fit_hud(*state, height); };
    kivo::ShellHandlers handlers;
    handlers.on_command = [](kivo::CommandCall call,
                             std::function<void(kivo::CommandResult)> reply) {
        kivo::route_command(*state, call, std::move(reply));
    };
    handlers.on_page_load = [](const std::string& label, const std::string&, kivo::PageLoad load) {
        if (label != kivo::HUD_WINDOW || load != kivo::PageLoad::Finished) return;
        static bool started = false;
        if (started) return;
        started = true;
        GIOChannel* input = g_io_channel_unix_new(0);
        g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
        answer("ready");
    };
    shell->set_handlers(std::move(handlers));
    if (!shell->create_window(kivo::hud_window_options())) return 1;
    return shell->run_loop();
}
