#include "platform/linux/sign_in_windows.hpp"

#include <algorithm>

#include "kit/debug_log.hpp"
#include "kit/url.hpp"
#include "platform/linux/navigation.hpp"
#include "platform/sign_in_view.hpp"

namespace kivo::platform {

namespace {

// One sign-in window's guard and its pop-ups; freed with the window.
struct Guard {
    GtkWindow* owner = nullptr;
    std::string title;
    std::vector<std::string> extra_origins;
    std::vector<GtkWidget*> popups;
};

GtkWindow* window_of(WebKitWebView* view) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
}

// Whether the page came over a verified HTTPS connection (WebKit loads nothing over a connection
// whose certificate fails, so a TLS answer without errors is the whole story).
bool is_secure(WebKitWebView* view, const char* uri) {
    if (uri == nullptr || !std::string_view(uri).starts_with("https://")) return false;
    GTlsCertificate* certificate = nullptr;
    GTlsCertificateFlags errors{};
    return webkit_web_view_get_tls_info(view, &certificate, &errors) && errors == 0;
}

void show_title(WebKitWebView* view, const std::string& base) {
    const char* uri = webkit_web_view_get_uri(view);
    gtk_window_set_title(window_of(view),
                         sign_in_title(base, uri ? uri : "", is_secure(view, uri)).c_str());
}

// The sign-in window's own page: its fixed title and the host.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Committed: the address and the connection are the new page's.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)
        show_title(view, static_cast<Guard*>(data)->title);
}

// A pop-up: its page's own title and the host.
void show_popup_title(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    show_title(view, title ? title : "");
}

void on_popup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) show_popup_title(view);
}

void on_popup_title(WebKitWebView* view, GParamSpec*, gpointer) {
    show_popup_title(view);
}

// Every navigation of the sign-in page and its pop-ups, redirects included: HTTPS and the extra
// origins only.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    const auto target = navigation_target(decision, type);
    if (!target || sign_in_navigation_allowed(*target, static_cast<Guard*>(data)->extra_origins))
        return FALSE;
    debug_log("sign-in window refused to go to " + address_for_log(*target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void on_ready_to_show(WebKitWebView* view, gpointer) {
    // The size the page asked for, if any.
    GdkRectangle geometry{0, 0, 0, 0};
    webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
    if (geometry.width > 0 && geometry.height > 0)
        gtk_window_resize(window_of(view), geometry.width, geometry.height);
    gtk_window_present(window_of(view));
}

// The page called window.close().
void on_close(WebKitWebView* view, gpointer) {
    gtk_widget_destroy(GTK_WIDGET(window_of(view)));
}

void on_popup_destroy(GtkWidget* window, gpointer data) {
    std::erase(static_cast<Guard*>(data)->popups, window);
}

// The sign-in window is going: its pop-ups go with it.
void on_owner_destroy(GtkWidget*, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    auto windows = std::move(guard->popups);
    guard->popups.clear();
    for (GtkWidget* w : windows) {
        g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&on_popup_destroy),
                                             guard);
        gtk_widget_destroy(w);
    }
}

// A pop-up's own window.open: refused, one level is all a sign-in needs.
GtkWidget* on_nested_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    debug_log("sign-in pop-up refused to open " + address_for_log(uri ? uri : ""));
    return nullptr;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
    auto* guard = static_cast<Guard*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A sign-in pop-up's query carries the flow's state and codes: the log gets the address
    // without it.
    const std::string target = address_for_log(uri ? uri : "");
    if (!webkit_navigation_action_is_user_gesture(action)) {
        debug_log("sign-in window refused a pop-up the user did not ask for: " + target);
        return nullptr;
    }
    if (!sign_in_navigation_allowed(uri ? uri : "", guard->extra_origins)) {
        debug_log("sign-in window refused a pop-up to " + target);
        return nullptr;
    }
    debug_log("sign-in pop-up " + target);
    // The same web process (so the opener and the pop-up can talk), settings and profile.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "settings",
                                     webkit_web_view_get_settings(opener), "user-content-manager",
                                     webkit_web_view_get_user_content_manager(opener), nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_transient_for(GTK_WINDOW(window), guard->owner);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 640);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    guard->popups.push_back(window);
    g_signal_connect(window, "destroy", G_CALLBACK(&on_popup_destroy), guard);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_popup_load_changed), nullptr);
    g_signal_connect(view, "notify::title", G_CALLBACK(&on_popup_title), nullptr);
    g_signal_connect(view, "ready-to-show", G_CALLBACK(&on_ready_to_show), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(&on_close), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(&on_nested_create), nullptr);
    return GTK_WIDGET(view);
}

}  // namespace

void guard_sign_in(WebKitWebView* view, GtkWindow* owner, std::string title,
                   std::vector<std::string> extra_origins) {
    auto* guard = new Guard{owner, std::move(title), std::move(extra_origins), {}};
    g_object_set_data_full(G_OBJECT(owner), "kivo-sign-in-guard", guard,
                           [](gpointer p) { delete static_cast<Guard*>(p); });
    g_signal_connect(owner, "destroy", G_CALLBACK(&on_owner_destroy), guard);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), guard);
    g_signal_connect(view, "create", G_CALLBACK(&on_create), guard);
}

}  // namespace kivo::platform
