// The per-user settings folder on Linux, after the XDG base directory rules.
#include "platform/data_folder.hpp"

#include <cstdlib>

namespace kivo::platform {

std::optional<std::filesystem::path> user_config_folder() {
    // An empty or relative value is ignored, as the XDG base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

}  // namespace kivo::platform
