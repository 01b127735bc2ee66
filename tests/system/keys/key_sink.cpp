// Test helper: an ordinary X client that takes the keyboard focus and prints every key event it
// receives, "press <keycode>" or "release <keycode>", one a line. Prints "ready" once focused.
// Usage: kivo_key_sink <display>
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(argc > 1 ? argv[1] : nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open display\n");
        return 1;
    }
    const int screen = DefaultScreen(d);
    Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, 800, 600, 0,
                                   BlackPixel(d, screen), WhitePixel(d, screen));
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == MapNotify) {
            XSetInputFocus(d, w, RevertToParent, CurrentTime);
        } else if (ev.type == FocusIn) {
            std::printf("ready\n");
            std::fflush(stdout);
        } else if (ev.type == KeyPress || ev.type == KeyRelease) {
            std::printf("%s %u\n", ev.type == KeyPress ? "press" : "release", ev.xkey.keycode);
            std::fflush(stdout);
        }
    }
}
