#include "platform/linux/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "kit/debug_log.hpp"
#include "platform/linux/pixbufs.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the XEmbed tray icon ayatana itself falls back to.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace kivo::platform {

struct MenuEntry {
    TrayEvent event;
    Tray::Parts* parts;
    GtkWidget* widget;  // owned by the menu
};

struct Tray::Parts {
    std::string tooltip;
    std::span<const embedded::Entry> icons;
    std::function<void(TrayEvent)> on_event;
    GtkWidget* menu = nullptr;  // our own reference
    AppIndicator* indicator = nullptr;
    std::vector<std::unique_ptr<MenuEntry>> entries;
    // The XEmbed icon made at once when no StatusNotifier host runs, until ayatana asks for its
    // fallback (our own reference).
    GtkStatusIcon* early_icon = nullptr;

    ~Parts() {
        drop_early_icon();
        if (indicator) {
            g_signal_handlers_disconnect_by_data(indicator, this);
            g_object_unref(indicator);
        }
        if (menu) {
            gtk_widget_destroy(menu);
            g_object_unref(menu);
        }
    }
    void drop_early_icon() {
        if (!early_icon) return;
        gtk_status_icon_set_visible(early_icon, FALSE);
        g_object_unref(std::exchange(early_icon, nullptr));
    }
};

namespace {

constexpr const char* PARTS_KEY = "kivo-tray-parts";

Tray::Parts* parts_of(AppIndicator* indicator) {
    return static_cast<Tray::Parts*>(g_object_get_data(G_OBJECT(indicator), PARTS_KEY));
}

// Left button released on the icon: the settings. A left click never opens the menu.
gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* parts = static_cast<Tray::Parts*>(data);
    if (event->button == 1 && parts->on_event) parts->on_event(TrayEvent::LeftClickUp);
    return TRUE;
}

// The platform's usual right click: the menu.
void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
    auto* parts = static_cast<Tray::Parts*>(data);
    gtk_menu_popup(GTK_MENU(parts->menu), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                   button, time);
}

// A tray host took the icon in: from here on a person can see it.
void on_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer) {
    if (gtk_status_icon_is_embedded(icon)) kivo::debug_log("tray: icon embedded");
}

void on_menu_item(GtkMenuItem*, gpointer data) {
    auto* entry = static_cast<MenuEntry*>(data);
    if (entry->parts->on_event) entry->parts->on_event(entry->event);
}

// True when a StatusNotifier host is there to show the indicator itself (asked of the session bus
// at once; ayatana finds out the same only after a round of calls and a 100 ms timer).
bool status_notifier_host_present() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    g_object_unref(bus);
    // Cannot tell: leave it to ayatana.
    if (!reply) return true;
    gboolean present = FALSE;
    g_variant_get(reply, "(b)", &present);
    g_variant_unref(reply);
    return present;
}

// A host turned up after all: it shows the indicator, so the early icon goes.
void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    if (connected) static_cast<Tray::Parts*>(data)->drop_early_icon();
}

}  // namespace

}  // namespace kivo::platform

// An AppIndicator whose XEmbed fallback tells a left click from the menu click: ayatana's own
// fallback opens the menu on a left click.
extern "C" {
typedef struct {
    AppIndicator parent;
} KivoIndicator;
typedef struct {
    AppIndicatorClass parent_class;
} KivoIndicatorClass;
}

G_DEFINE_TYPE(KivoIndicator, kivo_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* kivo_indicator_make_icon(AppIndicator* indicator) {
    using namespace kivo::platform;
    Tray::Parts* parts = parts_of(indicator);
    if (!parts) return nullptr;
    GdkPixbuf* pixbuf = icon_pixbuf(parts->icons, 128);
    GtkStatusIcon* icon = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
    if (pixbuf) g_object_unref(pixbuf);
    gtk_status_icon_set_name(icon, app_indicator_get_id(indicator));
    gtk_status_icon_set_title(icon, parts->tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon, parts->tooltip.c_str());
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button_release), parts);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), parts);
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded), nullptr);
    gtk_status_icon_set_visible(icon, TRUE);
    kivo::debug_log("tray: XEmbed icon");
    return icon;
}

static GtkStatusIcon* kivo_indicator_fallback(AppIndicator* indicator) {
    kivo::platform::Tray::Parts* parts = kivo::platform::parts_of(indicator);
    if (parts && parts->early_icon) return std::exchange(parts->early_icon, nullptr);
    return kivo_indicator_make_icon(indicator);
}

static void kivo_indicator_unfallback(AppIndicator*, GtkStatusIcon* icon) {
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

static void kivo_indicator_class_init(KivoIndicatorClass* klass) {
    AppIndicatorClass* base = APP_INDICATOR_CLASS(klass);
    base->fallback = kivo_indicator_fallback;
    base->unfallback = kivo_indicator_unfallback;
}

static void kivo_indicator_init(KivoIndicator*) {}

namespace kivo::platform {

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Tray::~Tray() = default;

void Tray::set_enabled(TrayEvent item, bool enabled) {
    // A StatusNotifier host sees the change through ayatana's export of the menu.
    for (const auto& entry : parts_->entries)
        if (entry->event == item) gtk_widget_set_sensitive(entry->widget, enabled);
}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(
    const TrayOptions& options, std::span<const embedded::Entry> icons, const std::string& icon_dir,
    std::function<void(TrayEvent)> on_event) {
    GdkPixbuf* check = icon_pixbuf(icons, 128);
    if (!check) return std::unexpected(std::string("the application icon cannot be decoded"));
    g_object_unref(check);
    if (options.id.empty()) return std::unexpected(std::string("the tray icon needs an id"));

    auto parts = std::make_unique<Parts>();
    parts->tooltip = options.tooltip;
    parts->icons = icons;
    parts->on_event = std::move(on_event);

    parts->menu = gtk_menu_new();
    g_object_ref_sink(parts->menu);
    GtkWidget* secondary = nullptr;
    for (const auto& item : options.items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        gtk_widget_set_sensitive(widget, item.enabled);
        auto entry = std::make_unique<MenuEntry>(MenuEntry{item.event, parts.get(), widget});
        g_signal_connect(widget, "activate", G_CALLBACK(on_menu_item), entry.get());
        parts->entries.push_back(std::move(entry));
        gtk_menu_shell_append(GTK_MENU_SHELL(parts->menu), widget);
        if (item.event == TrayEvent::MenuSettings && !secondary) secondary = widget;
    }
    gtk_widget_show_all(parts->menu);

    // A StatusNotifier host finds the icon by name in a folder: write the image there.
    std::string icon_name = options.id;
    bool have_file = false;
    if (auto found = embedded::find(icons, icon_name + "-128.png")) {
        std::error_code ec;
        std::filesystem::create_directories(icon_dir, ec);
        std::string file = (std::filesystem::path(icon_dir) / (icon_name + ".png")).string();
        have_file = !ec && g_file_set_contents(file.c_str(), found->data(),
                                               static_cast<gssize>(found->size()), nullptr);
    }

    auto* indicator =
        APP_INDICATOR(g_object_new(kivo_indicator_get_type(), "id", options.id.c_str(), "category",
                                   "ApplicationStatus", "icon-name", icon_name.c_str(), nullptr));
    if (!indicator) return std::unexpected(std::string("cannot create the tray icon"));
    g_object_set_data(G_OBJECT(indicator), PARTS_KEY, parts.get());
    parts->indicator = indicator;
    if (have_file) app_indicator_set_icon_theme_path(indicator, icon_dir.c_str());
    app_indicator_set_title(indicator, options.tooltip.c_str());
    app_indicator_set_menu(indicator, GTK_MENU(parts->menu));
    // StatusNotifier hosts open the menu on a left click; a middle click opens the settings.
    if (secondary) app_indicator_set_secondary_activate_target(indicator, secondary);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // Without a StatusNotifier host the icon is the XEmbed one: show it now, not when ayatana
    // gets round to asking for it.
    if (!status_notifier_host_present()) {
        parts->early_icon = kivo_indicator_make_icon(indicator);
        g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                         G_CALLBACK(on_connection_changed), parts.get());
    }
    return std::unique_ptr<Tray>(new Tray(std::move(parts)));
}

}  // namespace kivo::platform

G_GNUC_END_IGNORE_DEPRECATIONS
