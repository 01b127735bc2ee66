// The session import: cookies that another tool placed in "import-session.json" are stored in
// the shared browser profile at start-up, so the user starts signed in. The file is read once and
// deleted before it is decoded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import_file.hpp"
#include "core/app_state.hpp"
#include "core/endpoints.hpp"

namespace kivo {

inline constexpr std::string_view IMPORT_FILE = "import-session.json";
// A cookie file is a few kilobytes; a larger one is not read at all.
inline constexpr std::size_t MAX_IMPORT_BYTES = 1024 * 1024;
// How long the profile gets to store one cookie.
inline constexpr Duration COOKIE_STORE_TIMEOUT = std::chrono::seconds(5);

// The known hosts in their order: speech web host, voice console, accounts and API hosts, each
// without a port (cookies do not have ports).
std::vector<std::string> known_hosts(const Endpoints& endpoints);

// Reads (a regular file of at most MAX_IMPORT_BYTES) and deletes the import file, then stores its
// cookies of the services' domains, empties the token cache and reloads both bridge pages. A file
// that cannot be deleted is left and not imported. Logs "session import: unreadable file" or
// "session import: N cookies". Returns the count, or nothing when there was no file, it was
// unreadable, or the speech bridge page does not exist.
std::optional<int> import_session(AppState& state);

}  // namespace kivo
