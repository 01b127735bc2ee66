// The user's keyboard for tests on a headless compositor: a virtual keyboard that stays in the seat
// until standard input closes. Without any keyboard in the seat no window gets the keyboard focus.
// Prints "ready" once the keyboard is there.
#include <unistd.h>

#include <cstdio>

#include "platform/linux/wayland_key_sender.hpp"

int main() {
    auto keyboard = kivo::platform::make_wayland_key_sender();
    if (!keyboard) {
        std::fprintf(stderr, "seat keyboard: %s\n", keyboard.error().c_str());
        return 1;
    }
    // A keymap makes it a keyboard of the seat; releasing a key that is up changes nothing.
    if (auto r = (*keyboard)->key(kivo::SentKey::control(), kivo::KeyAction::Release); !r) {
        std::fprintf(stderr, "seat keyboard: %s\n", r.error().c_str());
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    char byte;
    while (::read(0, &byte, 1) > 0) {
    }
    return 0;
}
