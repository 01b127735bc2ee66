// Another application's clipboard content with several forms at once, which xclip cannot offer: a
// plain X client that owns the CLIPBOARD selection and answers requests itself, so that it can
// also offer a form it never gives (no reply at all, as a hung application would do).
//   kivo_clipboard_owner [--no-answer TARGET]... TARGET=HEX...
// Each TARGET=HEX offers the bytes (hex) under that target, with the target as their type. It
// prints "ready" once it owns the selection and exits when another client takes it. Contents
// are sent in one piece, so they must stay small (no INCR transfers).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex.hpp"

namespace {

struct Form {
    Atom target;
    std::string bytes;
};

void reply(Display* dpy, const XSelectionRequestEvent& req, Atom property) {
    XEvent ev{};
    ev.xselection.type = SelectionNotify;
    ev.xselection.display = req.display;
    ev.xselection.requestor = req.requestor;
    ev.xselection.selection = req.selection;
    ev.xselection.target = req.target;
    ev.xselection.property = property;
    ev.xselection.time = req.time;
    XSendEvent(dpy, req.requestor, False, NoEventMask, &ev);
    XFlush(dpy);
}

}  // namespace

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    std::vector<Form> forms;
    std::vector<Atom> silent;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-answer" && i + 1 < argc) {
            silent.push_back(XInternAtom(dpy, argv[++i], False));
            continue;
        }
        const auto eq = arg.rfind('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "expected TARGET=HEX, got %s\n", arg.c_str());
            return 2;
        }
        forms.push_back({XInternAtom(dpy, arg.substr(0, eq).c_str(), False),
                         kivo::systest::from_hex(arg.substr(eq + 1))});
    }

    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(dpy, clipboard) != window) {
        std::fprintf(stderr, "cannot own the clipboard\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear) break;
        if (ev.type != SelectionRequest) continue;
        const XSelectionRequestEvent& req = ev.xselectionrequest;
        // Obsolete requestors name no property: the target is the property then.
        const Atom property = req.property == None ? req.target : req.property;
        if (req.target == targets) {
            std::vector<Atom> list = {targets};
            for (const auto& f : forms) list.push_back(f.target);
            list.insert(list.end(), silent.begin(), silent.end());
            XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            reply(dpy, req, property);
            continue;
        }
        bool answered = false;
        for (const auto& f : forms) {
            if (f.target != req.target) continue;
            XChangeProperty(dpy, req.requestor, property, f.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(f.bytes.data()),
                            static_cast<int>(f.bytes.size()));
            reply(dpy, req, property);
            answered = true;
            break;
        }
        if (answered) continue;
        bool never = false;
        for (Atom s : silent) never = never || s == req.target;
        if (!never) reply(dpy, req, None);  // a form we do not have: refused
    }
    XDestroyWindow(dpy, window);
    XCloseDisplay(dpy);
    return 0;
}
