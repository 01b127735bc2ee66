// Fixed facts about the product: its name, version and the address of its own pages.
#pragma once

#include <string_view>

namespace kivo {

inline constexpr std::string_view PRODUCT_NAME = "kivo";
inline constexpr std::string_view PRODUCT_TITLE = "Kivo";
inline constexpr std::string_view VERSION = "0.1.2";
// The name the running program holds on the session bus (the desktop entry's id as well).
inline constexpr std::string_view APP_ID = "io.github.kivo.Kivo";

// The embedded pages are served from the program's own URI scheme, e.g. kivo://app/index.html.
inline constexpr std::string_view ASSET_SCHEME = "kivo";
inline constexpr std::string_view ASSET_ORIGIN = "kivo://app";

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// The system the program was built for, as reported to the settings page.
#if defined(_WIN32)
inline constexpr std::string_view OS_NAME = "windows";
#else
inline constexpr std::string_view OS_NAME = "linux";
#endif

}  // namespace kivo
