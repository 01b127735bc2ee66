// The per-user settings folder on Windows: the roaming application-data folder, which follows the
// user between machines of a domain.
#include <windows.h>
// shlobj.h and knownfolders.h need the types of windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/data_folder.hpp"
#include "platform/windows/base/known_folder.hpp"

namespace kivo::platform {

std::optional<std::filesystem::path> user_config_folder() {
    return known_folder(FOLDERID_RoamingAppData);
}

}  // namespace kivo::platform
