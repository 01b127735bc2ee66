// What the desktop session lets the program do, found once at start-up, so that the settings page
// can say what is missing and how to fix it. On an X11 session everything is available.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Whether the global keys can be heard.
enum class KeysAccess {
    Ok,
    JoinGroup,    // keyboards exist but only members of `group` may read them
    NewLogin,     // the user was added to `group`, but this login predates that
    Unavailable,  // no keyboard this program could ever read
};

// Whether text and key chords can reach the focused application.
enum class TypingAccess {
    Ok,
    AskFirst,     // the desktop asks the user's consent the first time
    X11Only,      // only programs running under XWayland receive them
    Unavailable,  // no way to type on this desktop
};

struct DesktopAccess {
    KeysAccess keys = KeysAccess::Ok;
    std::string group = "input";  // the group that may read the keyboards
    TypingAccess typing = TypingAccess::Ok;
    bool operator==(const DesktopAccess&) const = default;
};

// Their names in the state object the settings page reads.
std::string_view keys_access_name(KeysAccess access);
std::string_view typing_access_name(TypingAccess access);

}  // namespace kivo
