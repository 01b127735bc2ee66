#include "platform/linux/popups.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kit/debug_log.hpp"
#include "kit/url.hpp"

namespace kivo::platform {

namespace {

// The pop-ups of one sign-in window; freed with that window.
struct Popups {
    GtkWindow* owner = nullptr;
    std::vector<GtkWidget*> windows;
};

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data);

void on_ready_to_show(WebKitWebView* view, gpointer) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The size the page asked for, if any.
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_resize(GTK_WINDOW(window), geometry.width, geometry.height);
    gtk_window_present(GTK_WINDOW(window));
}

// The page called window.close().
void on_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), title ? title : "");
}

void on_popup_destroy(GtkWidget* window, gpointer data) {
    auto* popups = static_cast<Popups*>(data);
    std::erase(popups->windows, window);
}

// The sign-in window is going: its pop-ups go with it.
void on_owner_destroy(GtkWidget*, gpointer data) {
    auto* popups = static_cast<Popups*>(data);
    auto windows = std::move(popups->windows);
    popups->windows.clear();
    for (GtkWidget* w : windows) {
        g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&on_popup_destroy),
                                             popups);
        gtk_widget_destroy(w);
    }
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
    auto* popups = static_cast<Popups*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A sign-in pop-up's query carries the flow's state and codes: the log gets the address
    // without it.
    debug_log("sign-in pop-up " + address_for_log(uri ? uri : ""));
    // The same web process (so the opener and the pop-up can talk), settings and profile.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                     webkit_web_view_get_settings(opener), "user-content-manager",
                                     webkit_web_view_get_user_content_manager(opener), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(window), popups->owner);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 640);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    popups->windows.push_back(window);
    g_signal_connect(window, "destroy", G_CALLBACK(&on_popup_destroy), popups);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(&on_ready_to_show), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(&on_close), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(&on_title), nullptr);
    // A pop-up may open its own pop-ups; they belong to the same sign-in window.
    g_signal_connect(view, "create", G_CALLBACK(&on_create), popups);
    return GTK_WIDGET(view);
}

}  // namespace

void allow_popups(WebKitWebView* view, GtkWindow* owner) {
    auto* popups = new Popups{owner, {}};
    g_object_set_data_full(G_OBJECT(owner), "kivo-popups", popups,
                           [](gpointer p) { delete static_cast<Popups*>(p); });
    g_signal_connect(owner, "destroy", G_CALLBACK(&on_owner_destroy), popups);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), popups);
}

}  // namespace kivo::platform
