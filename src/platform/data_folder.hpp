// Where the operating system keeps per-user application settings.
#pragma once

#include <filesystem>
#include <optional>

namespace kivo::platform {

// Linux: $XDG_CONFIG_HOME, else $HOME/.config. Windows: the roaming application-data folder.
// Nothing when neither can be resolved.
std::optional<std::filesystem::path> user_config_folder();

}  // namespace kivo::platform
