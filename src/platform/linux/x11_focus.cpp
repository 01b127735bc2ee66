#include "platform/linux/x11_focus.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <memory>

namespace kivo::platform {

namespace {

// The client part of a window's XID, as the server reports it.
std::optional<XID> client_of(Display* display, Window window) {
    XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
    std::optional<XID> client;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) client = values[i].spec.client;
    XResClientIdsDestroy(count, values);
    return client;
}

bool is_lock(KeySym sym) {
    return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock ||
           sym == XK_Scroll_Lock;
}

}  // namespace

Window focused_window(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == PointerRoot) return None;
    return focus;
}

std::optional<WindowClass> window_class(Display* display, Window window) {
    // Toolkits may focus a child of the top-level window that carries the class.
    for (int depth = 0; window != None && depth < 16; ++depth) {
        XClassHint hint{};
        if (XGetClassHint(display, window, &hint)) {
            WindowClass c{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
            return c;
        }
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &n)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root) return std::nullopt;
        window = parent;
    }
    return std::nullopt;
}

std::expected<bool, std::string> same_client(Display* display, Window a, Window b) {
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(display, &event_base, &error_base))
        return std::unexpected(std::string("the X server has no X-Resource extension"));
    const auto ca = client_of(display, a);
    const auto cb = client_of(display, b);
    if (!ca || !cb) return std::unexpected(std::string("the window's client is unknown"));
    return *ca == *cb;
}

std::expected<bool, std::string> modifier_held(Display* display) {
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> map(XGetModifierMapping(display),
                                                                     &XFreeModifiermap);
    if (!map) return std::unexpected(std::string("no modifier map"));
    for (int mod = 0; mod < 8; ++mod) {
        if (mod == LockMapIndex) continue;
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
            if (code == 0 || !(keys[code / 8] & (1 << (code % 8)))) continue;
            if (is_lock(XkbKeycodeToKeysym(display, code, 0, 0))) continue;
            return true;
        }
    }
    return false;
}

}  // namespace kivo::platform
