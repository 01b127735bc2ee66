// The session import: cookies that another tool placed in "import-session.json" are stored in
// the shared browser profile at start-up, so the user starts signed in. The file is read once and
// deleted before it is decoded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/import_file.hpp"
#include "core/app_state.hpp"
#include "core/endpoints.hpp"

namespace kivo {

inline constexpr std::string_view IMPORT_FILE = "import-session.json";

// The known hosts in their order: speech web host, voice console, accounts and API hosts, each
// without a port (cookies do not have ports).
std::vector<std::string> known_hosts(const Endpoints& endpoints);

// Reads and deletes the import file, then stores its cookies and reloads both bridge pages.
// Logs "session import: unreadable file" or "session import: N cookies". Returns the count, or
// nothing when there was no file, it was unreadable, or the speech bridge page does not exist.
std::optional<int> import_session(AppState& state);

}  // namespace kivo
