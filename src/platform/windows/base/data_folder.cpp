// The per-user settings folder on Windows: the roaming application-data folder, which follows the
// user between machines of a domain.
#include <windows.h>
// shlobj.h and knownfolders.h need the types of windows.h first.
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/data_folder.hpp"

namespace kivo::platform {

std::optional<std::filesystem::path> user_config_folder() {
    PWSTR folder = nullptr;
    const HRESULT result =
        SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0')
        out = std::filesystem::path(folder);
    CoTaskMemFree(folder);  // also when the call failed, as its documentation asks
    return out;
}

}  // namespace kivo::platform
