// The program's one WebView2 environment: every window's controller comes from it, so every page
// shares one browser profile (cookies, storage, caches) in the user's local application-data
// folder, and clearing that profile's data signs out of everything at once.
#pragma once

#include <windows.h>
// WebView2.h needs the COM types of windows.h first.
#include <WebView2.h>
#include <wrl/client.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/windows/webview2_loader.hpp"

namespace kivo::platform {

using WebView2EnvironmentRef = Microsoft::WRL::ComPtr<ICoreWebView2Environment>;
using WebView2EnvironmentReady =
    std::function<void(std::expected<WebView2EnvironmentRef, WebView2Failure>)>;

// %LOCALAPPDATA%\kivo\WebView2: local, not roaming, since a browser profile is large and bound
// to this machine's runtime. Nothing when the system cannot name the folder.
std::optional<std::filesystem::path> webview2_user_data_folder();

// Checks that a runtime is installed and starts creating the environment with its profile in
// `user_data_folder` (made when missing). Call on a COM single-threaded apartment thread that runs
// a message loop: `ready` is called there once, later, with the environment or why there is none.
// A failure found before that (no runtime among them) is answered here and `ready` is then never
// called: there is exactly one answer.
std::expected<void, WebView2Failure> start_webview2_environment(
    const WebView2Loader& loader, const std::filesystem::path& user_data_folder,
    WebView2EnvironmentReady ready);

}  // namespace kivo::platform
