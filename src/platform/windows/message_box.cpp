#include "platform/windows/message_box.hpp"

#include <windows.h>

#include "platform/windows/wide_text.hpp"

namespace kivo::platform {

bool show_error_box(std::string_view title, std::string_view text) {
    // No owner: the program has no window yet. MB_SETFOREGROUND because a program started at
    // sign-in would otherwise put its box behind whatever the user opened meanwhile.
    return MessageBoxW(nullptr, widen(text).c_str(), widen(title).c_str(),
                       MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

}  // namespace kivo::platform
