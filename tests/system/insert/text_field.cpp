// A stand-in for "the application with the keyboard focus": one GTK window with a GtkTextView
// that takes the focus and answers a test over stdin/stdout, one line each way:
//   get            -> "text <hex of the UTF-8 content>"
//   set <hex>      -> "ok"      (replaces the content, cursor at the end, no selection)
//   select_all     -> "ok"
//   await <n>      -> "at <monotonic µs>" once the content has n characters or more
//   focus          -> "ok"      (takes the keyboard focus back)
//   copy_image <w> <h> -> "ok"  (puts a w×h image on the clipboard, as an image viewer's copy)
//   quit
// It prints "ready" once its window is active and the text view has the focus.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex.hpp"

namespace {

using kivo::systest::from_hex;
using kivo::systest::to_hex;

GtkWidget* window;
GtkTextBuffer* buffer;
long await_chars = -1;
bool announced = false;

void reply(const std::string& line) {
    // What the command changed (the selection's owner, the focus) has reached the X server before
    // the test goes on.
    if (window) gdk_display_sync(gdk_display_get_default());
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string content() {
    GtkTextIter a, b;
    gtk_text_buffer_get_bounds(buffer, &a, &b);
    gchar* t = gtk_text_buffer_get_text(buffer, &a, &b, FALSE);
    std::string s(t);
    g_free(t);
    return s;
}

void check_await() {
    if (await_chars >= 0 && gtk_text_buffer_get_char_count(buffer) >= await_chars) {
        await_chars = -1;
        reply("at " + std::to_string(g_get_monotonic_time()));
    }
}

void on_active(GObject*, GParamSpec*, gpointer) {
    if (!announced && gtk_window_is_active(GTK_WINDOW(window))) {
        announced = true;
        reply("ready");
    }
}

gboolean on_command(GIOChannel* ch, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize len = 0;
    if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string cmd(line, len);
    g_free(line);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();

    if (cmd == "get") {
        reply("text " + to_hex(content()));
    } else if (cmd.rfind("set ", 0) == 0 || cmd == "set") {
        std::string text = cmd.size() > 4 ? from_hex(cmd.substr(4)) : "";
        gtk_text_buffer_set_text(buffer, text.data(), static_cast<gint>(text.size()));
        GtkTextIter end;
        gtk_text_buffer_get_end_iter(buffer, &end);
        gtk_text_buffer_place_cursor(buffer, &end);
        reply("ok");
    } else if (cmd == "select_all") {
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(buffer, &a, &b);
        gtk_text_buffer_select_range(buffer, &a, &b);
        reply("ok");
    } else if (cmd == "focus") {
        // No window manager hands the focus back: take it as at the start.
        GdkWindow* w = gtk_widget_get_window(window);
        XSetInputFocus(GDK_WINDOW_XDISPLAY(w), GDK_WINDOW_XID(w), RevertToParent, CurrentTime);
        gtk_window_present(GTK_WINDOW(window));
        reply("ok");
    } else if (cmd.rfind("copy_image ", 0) == 0) {
        int w = 0, h = 0;
        if (std::sscanf(cmd.c_str() + 11, "%d %d", &w, &h) != 2 || w <= 0 || h <= 0) {
            reply("error size");
            return G_SOURCE_CONTINUE;
        }
        // A smooth picture, as a photo or a screenshot: GTK offers it in every format it can
        // write (PNG, BMP under three names, TIFF, JPEG...), each made when asked for.
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
        guchar* pixels = gdk_pixbuf_get_pixels(image);
        const int stride = gdk_pixbuf_get_rowstride(image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                guchar* p = pixels + y * stride + x * 3;
                p[0] = static_cast<guchar>(x * 255 / w);
                p[1] = static_cast<guchar>(y * 255 / h);
                p[2] = static_cast<guchar>((x + y) % 256);
            }
        gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
        g_object_unref(image);
        reply("ok");
    } else if (cmd.rfind("await ", 0) == 0) {
        await_chars = std::stol(cmd.substr(6));
        check_await();
    } else if (cmd == "quit") {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    } else {
        reply("error unknown command");
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 600, 300);
    GtkWidget* view = gtk_text_view_new();
    buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(buffer, "changed",
                     G_CALLBACK(+[](GtkTextBuffer*, gpointer) { check_await(); }), nullptr);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), nullptr);
    // Without a window manager nobody gives us the focus: take it once the window is mapped. A
    // Wayland compositor focuses a new window itself and refuses to be asked without a token.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        g_signal_connect(window, "map-event",
                         G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_window_present(GTK_WINDOW(w));
                             return FALSE;
                         }),
                         nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_grab_focus(view);
    gtk_widget_show_all(window);

    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_command, nullptr);
    gtk_main();
    return 0;
}
