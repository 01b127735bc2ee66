// Pixbufs of the application icon, decoded from the PNG images compiled into the program.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>
#include <string_view>

#include "kit/embedded.hpp"

namespace kivo::platform {

// A new reference, or null when the bytes are not an image.
GdkPixbuf* pixbuf_from_bytes(std::string_view bytes);
// Every icon image, largest first (a new list of new references; free with g_list_free_full).
GList* icon_pixbufs(std::span<const embedded::Entry> icons);
// The largest icon image no larger than `size` pixels, else the smallest; a new reference or null.
GdkPixbuf* icon_pixbuf(std::span<const embedded::Entry> icons, int size);

}  // namespace kivo::platform
