// Picks the keyboard listener and the typing for the desktop session the program runs in. An X11
// session keeps XRecord and XTest. A Wayland session reads the keyboards' event devices when it
// may (else XWayland's keys, which only X11 programs send) and types through the compositor's
// virtual keyboard when offered (else through the remote-desktop portal, else XTest into XWayland),
// and uses the compositor's data control for the clipboard when offered. What is missing is
// recorded for the settings page.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.hpp"
#include "platform/desktop_access.hpp"
#include "platform/key_sender.hpp"
#include "platform/keyboard_hook.hpp"

namespace kivo::platform {

struct SessionPorts {
    std::unique_ptr<KeyboardHook> keyboard_hook;
    KeySenderFactory key_sender;
    // The compositor's data control where offered; empty: GTK's clipboard (on Wayland, the one
    // XWayland shares with the compositor).
    ClipboardFactory clipboard;
    DesktopAccess access;
    // Typing asks the desktop's consent the first time (the remote-desktop portal).
    bool asks_consent = false;
    std::string summary;  // which listener and typing were chosen, for the debug log
};

SessionPorts choose_session_ports();

}  // namespace kivo::platform
