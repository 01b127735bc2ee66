// Transparent windows: clearing before each paint, and hiding a stale frame after a show.
#include "platform/linux/transparent_window.hpp"

#include <cstdint>

namespace kivo::platform {
namespace {

// The window's paint state, kept on the widget itself.
constexpr const char* STALE_KEY = "kivo-stale-frame";
constexpr const char* SERIAL_KEY = "kivo-show-serial";
// A page busy or gone still gets its window shown, possibly with the old frame.
constexpr guint STALE_LIMIT_MS = 400;

// Resolves once the page has run two animation frames: the first after the show has painted and
// its pixels have reached this process (they are sent before the second frame starts).
constexpr const char* TWO_FRAMES =
    "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
    "return true;";

bool is_stale(GtkWidget* window) {
    return g_object_get_data(G_OBJECT(window), STALE_KEY) != nullptr;
}

std::uintptr_t serial_of(GtkWidget* window) {
    return reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(window), SERIAL_KEY));
}

gboolean on_draw(GtkWidget* window, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    // TRUE stops the children (the web view) from drawing their old frame.
    return is_stale(window) ? TRUE : FALSE;
}

// One show waiting for its page, owned by the page's answer and by the time limit.
struct Waiting {
    GtkWidget* window;  // a reference of ours
    std::uintptr_t serial;
    int owners = 2;
};

void release(Waiting* w) {
    // A later hide or show owns the window's state now.
    if (serial_of(w->window) != w->serial || !is_stale(w->window)) return;
    g_object_set_data(G_OBJECT(w->window), STALE_KEY, nullptr);
    gtk_widget_queue_draw(w->window);
}

void let_go(gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    if (--w->owners > 0) return;
    g_object_unref(w->window);
    delete w;
}

gboolean on_time_limit(gpointer data) {
    release(static_cast<Waiting*>(data));
    return G_SOURCE_REMOVE;
}

void on_drawn(GObject* view, GAsyncResult* result, gpointer data) {
    if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, nullptr))
        g_object_unref(v);
    release(static_cast<Waiting*>(data));
    let_go(data);
}

}  // namespace

void make_transparent(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), nullptr);
}

void forget_frame(GtkWidget* window) {
    g_object_set_data(G_OBJECT(window), STALE_KEY, GINT_TO_POINTER(1));
    g_object_set_data(G_OBJECT(window), SERIAL_KEY,
                      reinterpret_cast<gpointer>(serial_of(window) + 1));
}

void show_when_drawn(GtkWidget* window, WebKitWebView* view) {
    if (!is_stale(window)) return;
    const std::uintptr_t serial = serial_of(window) + 1;
    g_object_set_data(G_OBJECT(window), SERIAL_KEY, reinterpret_cast<gpointer>(serial));
    auto* w = new Waiting{GTK_WIDGET(g_object_ref(window)), serial};
    g_timeout_add_full(G_PRIORITY_DEFAULT, STALE_LIMIT_MS, on_time_limit, w, let_go);
    webkit_web_view_call_async_javascript_function(view, TWO_FRAMES, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_drawn, w);
}

}  // namespace kivo::platform
