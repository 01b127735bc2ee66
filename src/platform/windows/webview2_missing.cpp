/*
 * Builds the Vietnamese message-box text for a failed WebView2 start. It has one shared opening
 * sentence, then a tail chosen by the problem, then the runtime's download address.
 */
#include "platform/windows/webview2_missing.hpp"

namespace kivo::platform {

std::string webview2_missing_text(WebView2Problem problem) {
    std::string text = "Kivo cần Microsoft Edge WebView2 Runtime để hiển thị các cửa sổ của mình";
    switch (problem) {
        case WebView2Problem::LoaderMissing:
        case WebView2Problem::LoaderIncomplete:
            text +=
                ", nhưng tệp WebView2Loader.dll đi kèm Kivo bị thiếu hoặc hỏng.\n\n"
                "Hãy cài lại Kivo. Nếu máy chưa có WebView2 Runtime, hãy tải nó tại:\n";
            break;
        case WebView2Problem::RuntimeMissing:
        // A runtime that refused to start gets the same tail as a missing one, so the user is sent
        // to install the runtime.
        case WebView2Problem::EnvironmentFailed:
            text +=
                ", nhưng máy này chưa cài nó.\n\n"
                "Hãy tải và cài WebView2 Runtime tại địa chỉ dưới đây, rồi mở lại Kivo:\n";
            break;
    }
    text += WEBVIEW2_DOWNLOAD_URL;
    return text;
}

}  // namespace kivo::platform
