// What X11 tells about the keyboard focus and the keys held: the focused window's class, whether a
// window belongs to the focused window's program, and whether a modifier key is down.
#pragma once

#include <X11/Xlib.h>

#include <expected>
#include <optional>
#include <string>

namespace kivo::platform {

struct WindowClass {
    std::string instance;    // WM_CLASS's first half ("xterm", "gnome-terminal-server")
    std::string class_name;  // its second half ("XTerm", "Gnome-terminal")
};

// The focused window, or None when the focus is nowhere or follows the pointer.
Window focused_window(Display* display);
// The WM_CLASS of `window` or of its nearest ancestor that has one.
std::optional<WindowClass> window_class(Display* display, Window window);
// Whether two windows were made by the same X client (the X-Resource extension tells).
std::expected<bool, std::string> same_client(Display* display, Window a, Window b);
// Whether a modifier (Shift, Control, Alt and the other Mod keys) is held now; the locks (Caps,
// Num, Scroll) do not count.
std::expected<bool, std::string> modifier_held(Display* display);

}  // namespace kivo::platform
