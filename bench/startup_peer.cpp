// The start-up benchmark's baseline: a bare WebKitGTK program that opens what Kivo opens at
// start-up, with the same process model, and nothing else. The two program pages (settings and
// HUD, served from the kivo:// scheme, related views in one web process) and the two hidden
// bridge pages (the two services' start addresses, related views in a second web process, a
// document-start script in an isolated world that reports "ready"), one shared profile.
// It writes to standard error the moments the start-up benchmark waits for:
//   "peer: command get_state from main answered", "peer: bridge Claude ready",
//   "peer: bridge Xai ready".
// Usage: kivo_startup_peer <speech start address> <voice console start address>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kit/embedded.hpp"

namespace kivo::embedded {
std::span<const Entry> ui_pages();
}

namespace {

constexpr const char* CSP =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
// This name must match window.webkit.messageHandlers.peer in both scripts and the "::peer" signal
// detail in create.
constexpr const char* HANDLER = "peer";
// The bridge pages' script and their message handler share this named world. The pages' own
// scripts in the main world do not see the handler.
constexpr const char* BRIDGE_WORLD = "peer-bridge";

// The page API the settings page expects, reduced to what it calls at load.
constexpr const char* PAGE_API = R"JS(
(function () {
  const post = window.webkit.messageHandlers.peer;
  window.kivo = {
    invoke: (command) => post.postMessage(String(command)).then((t) => JSON.parse(t)),
    listen: () => () => {},
    hideWindow: () => Promise.resolve(null),
  };
})();
)JS";

// Posts once, at document start, with the host name appended. on_message only checks the "ready:"
// prefix.
constexpr const char* BRIDGE_SCRIPT = R"JS(
window.webkit.messageHandlers.peer.postMessage("ready:" + location.hostname);
)JS";

// label names the view in log lines and is passed to on_message as handler data. url is what
// create loads; create fills in view.
struct View {
    const char* label;
    std::string url;
    WebKitWebView* view = nullptr;
};

// Slots 0 to 3 are main, hud, bridge-claude and bridge-xai. Views 1 and 3 are related to views 0
// and 2, so those must be created first.
View views[4];
// Set in main before any view is made. Views created without a related view take it directly.
WebKitWebContext* context = nullptr;

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    while (path.starts_with('/')) path.remove_prefix(1);
    auto bytes = kivo::embedded::find(kivo::embedded::ui_pages(), path);
    // An unknown path finishes the request with a not-found error instead of a response.
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The type is chosen by extension; anything other than .html, .js or .css is served as
    // application/octet-stream.
    const char* mime = path.ends_with(".html")  ? "text/html"
                       : path.ends_with(".js")  ? "text/javascript"
                       : path.ends_with(".css") ? "text/css"
                                                : "application/octet-stream";
    // The stream reads the table's bytes in place. With no destroy function given, it never frees
    // them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes->data(), bytes->size(), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", CSP);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Handles all four views; data is the view's label. Returning TRUE tells WebKit the message is
// answered through reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    const char* label = static_cast<const char*>(data);
    char* text = jsc_value_to_string(value);
    // A value that cannot be turned into text is treated as an empty message.
    std::string_view message = text ? text : "";
    // Any bridge label other than "bridge-claude" is reported as Xai.
    if (message.starts_with("ready:")) {
        std::fprintf(stderr, "peer: bridge %s ready\n",
                     std::strcmp(label, "bridge-claude") == 0 ? "Claude" : "Xai");
    } else if (message == "get_state") {
        std::fprintf(stderr, "peer: command get_state from %s answered\n", label);
    }
    // Every message gets the answer "{}". The settings page's invoke parses it as an empty object.
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{}");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    // Freed only now, because message points into text.
    g_free(text);
    return TRUE;
}

void create(View& v, bool bridge, WebKitWebView* related, int width, int height, bool transparent) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // A null world means the main world, where PAGE_API defines window.kivo for the program pages.
    const char* world = bridge ? BRIDGE_WORLD : nullptr;
    WebKitUserScript* script =
        bridge
            ? webkit_user_script_new_for_world(BRIDGE_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(PAGE_API, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, world);
    // The label pointer is passed as the handler's data; the labels set in main are string
    // literals, so it never dangles.
    g_signal_connect(content, "script-message-with-reply-received::peer", G_CALLBACK(on_message),
                     const_cast<char*>(v.label));

    // A related view joins that view's web process and context, so an explicit context is given
    // only when there is none.
    GtkWidget* widget = related
                            ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                      "user-content-manager", content, nullptr))
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                      "user-content-manager", content, nullptr));
    g_object_unref(content);
    v.view = WEBKIT_WEB_VIEW(widget);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Kivo");
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    // For the HUD: an RGBA visual if the screen offers one, plus a clear page background, so the
    // window can be see-through.
    if (transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(v.view, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), widget);
    // Only the view is shown, never its window, so every window stays hidden while its page loads.
    gtk_widget_show(widget);
    webkit_web_view_load_uri(v.view, v.url.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // gtk_init_check strips GTK's own options from argv first. Exactly two addresses must remain,
    // or the program exits with code 2.
    if (!gtk_init_check(&argc, &argv) || argc != 3) {
        std::fprintf(stderr, "usage: %s <speech start address> <voice start address>\n", argv[0]);
        return 2;
    }
    // A profile of its own under kivo-peer, shared by all four views through the one context.
    std::string data = std::string(g_get_user_data_dir()) + "/kivo-peer/webkit";
    std::string cache = std::string(g_get_user_cache_dir()) + "/kivo-peer/webkit";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    webkit_web_context_register_uri_scheme(context, "kivo", on_asset_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "kivo");

    // These labels are the ones on_message prints and compares against.
    views[0] = {"main", "kivo://app/index.html"};
    views[1] = {"hud", "kivo://app/hud.html"};
    views[2] = {"bridge-claude", argv[1]};
    views[3] = {"bridge-xai", argv[2]};
    // The sizes match main_window_options and hud_window_options. Views 0 and 1 share one web
    // process, and views 2 and 3 share a second.
    create(views[0], false, nullptr, 520, 680, false);
    create(views[1], false, views[0].view, 440, 96, true);
    create(views[2], true, nullptr, 800, 600, false);
    create(views[3], true, views[2].view, 800, 600, false);
    // Nothing here quits the loop, so the program runs until it is ended from outside.
    gtk_main();
    return 0;
}
