// Test helper: sends key and button events to an X display through XTest, one step per argument.
//   down:<keysym>  up:<keysym>     press or release the key that carries the keysym
//   downcode:<n>   upcode:<n>      press or release keycode n
//   click:<n>                      press and release mouse button n
//   sleep:<ms>                     wait
//   map:<n>:<keysym>               give keycode n the keysym (NoSymbol clears it)
// Usage: kivo_xtest_keys <display> <step>...   Exit status 0 when every step was sent.
// Prints each key event it sends, "press <keycode>" or "release <keycode>", one a line.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

bool key_event(Display* d, KeyCode code, bool down) {
    if (code == 0) return false;
    XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime);
    XFlush(d);
    std::printf("%s %u\n", down ? "press" : "release", static_cast<unsigned>(code));
    return true;
}

KeyCode keycode_of(Display* d, const std::string& name) {
    KeySym sym = XStringToKeysym(name.c_str());
    return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <display> <step>...\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(argv[1]);
    if (!d) {
        std::fprintf(stderr, "cannot open display %s\n", argv[1]);
        return 1;
    }
    int ev, err, major, minor;
    if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
        std::fprintf(stderr, "no XTest\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        const auto colon = step.find(':');
        const std::string verb = step.substr(0, colon);
        const std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        bool ok = true;
        if (verb == "down" || verb == "up") {
            ok = key_event(d, keycode_of(d, arg), verb == "down");
        } else if (verb == "downcode" || verb == "upcode") {
            ok = key_event(d, static_cast<KeyCode>(std::atoi(arg.c_str())), verb == "downcode");
        } else if (verb == "click") {
            const unsigned button = static_cast<unsigned>(std::atoi(arg.c_str()));
            XTestFakeButtonEvent(d, button, True, CurrentTime);
            XTestFakeButtonEvent(d, button, False, CurrentTime);
            XFlush(d);
        } else if (verb == "sleep") {
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
        } else if (verb == "map") {
            const auto colon2 = arg.find(':');
            const int code = std::atoi(arg.substr(0, colon2).c_str());
            KeySym sym = XStringToKeysym(arg.substr(colon2 + 1).c_str());
            KeySym syms[1] = {sym};
            XChangeKeyboardMapping(d, code, 1, syms, 1);
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "cannot do step %s\n", step.c_str());
            XCloseDisplay(d);
            return 1;
        }
    }
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
