/*
 * Maps the access values to the fixed names the settings page reads.
 */
#include "platform/desktop_access.hpp"

namespace kivo {

std::string_view keys_access_name(KeysAccess access) {
    switch (access) {
        case KeysAccess::JoinGroup:
            return "join_group";
        case KeysAccess::NewLogin:
            return "new_login";
        case KeysAccess::Unavailable:
            return "unavailable";
        // Ok leaves the switch through the shared `return "ok"` below. A value outside the
        // enumerators skips every case and ends there as well.
        case KeysAccess::Ok:
            break;
    }
    return "ok";
}

std::string_view typing_access_name(TypingAccess access) {
    switch (access) {
        case TypingAccess::AskFirst:
            return "ask";
        case TypingAccess::X11Only:
            return "x11_only";
        case TypingAccess::Unavailable:
            return "unavailable";
        case TypingAccess::Ok:
            break;
    }
    return "ok";
}

}  // namespace kivo
