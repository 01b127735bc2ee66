// Asks an X window to close the way a window manager's close button does (WM_DELETE_WINDOW).
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo_x_close WINDOW-ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XEvent e{};
    e.xclient.type = ClientMessage;
    // strtoul with base 0 takes the window id as decimal, as hex with 0x or as octal with a
    // leading 0; text that does not parse gives window 0.
    e.xclient.window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    // Format 32 makes data.l a list of longs: the WM_PROTOCOLS message carries the protocol atom
    // first and a timestamp second.
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, e.xclient.window, False, NoEventMask, &e);
    // XSync flushes the queued event and waits until the server has handled it, before the display
    // closes.
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
