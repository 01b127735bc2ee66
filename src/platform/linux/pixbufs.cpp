#include "platform/linux/pixbufs.hpp"

namespace kivo::platform {

GdkPixbuf* pixbuf_from_bytes(std::string_view bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

GList* icon_pixbufs(std::span<const embedded::Entry> icons) {
    GList* list = nullptr;
    for (const auto& e : icons)
        if (GdkPixbuf* p = pixbuf_from_bytes(e.bytes)) list = g_list_prepend(list, p);
    return g_list_sort(list, [](gconstpointer a, gconstpointer b) {
        return gdk_pixbuf_get_width(GDK_PIXBUF(const_cast<void*>(b))) -
               gdk_pixbuf_get_width(GDK_PIXBUF(const_cast<void*>(a)));
    });
}

GdkPixbuf* icon_pixbuf(std::span<const embedded::Entry> icons, int size) {
    GList* list = icon_pixbufs(icons);
    GdkPixbuf* chosen = nullptr;
    for (GList* l = list; l; l = l->next) {
        auto* p = GDK_PIXBUF(l->data);
        chosen = p;  // list runs from largest to smallest
        if (gdk_pixbuf_get_width(p) <= size) break;
    }
    if (chosen) g_object_ref(chosen);
    g_list_free_full(list, g_object_unref);
    return chosen;
}

}  // namespace kivo::platform
