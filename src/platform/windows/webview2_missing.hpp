// What the user is told when the program's windows cannot start because WebView2 is missing:
// every window of the program is a WebView2 page, so without it the program cannot run at all.
#pragma once

#include <string>
#include <string_view>

#include "platform/windows/webview2_loader.hpp"

namespace kivo::platform {

// Microsoft's download address of the Evergreen WebView2 Runtime (its bootstrapper).
inline constexpr std::string_view WEBVIEW2_DOWNLOAD_URL =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The message box's text, in Vietnamese: the runtime is missing (download it), or the loader that
// ships with the program is missing or damaged (install the program again; the runtime's address
// is given too, since the installer asks for it).
std::string webview2_missing_text(WebView2Problem problem);

}  // namespace kivo::platform
