// A folder the system names for the user (the roaming or local application-data folder).
#pragma once

#include <windows.h>
// shlobj.h needs the types of windows.h first.
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace kivo::platform {

// Nothing when the system cannot name it.
inline std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
    std::optional<std::filesystem::path> out;
    if (SUCCEEDED(result) && folder != nullptr && folder[0] != L'\0')
        out = std::filesystem::path(folder);
    CoTaskMemFree(folder);  // also when the call failed, as its documentation asks
    return out;
}

}  // namespace kivo::platform
