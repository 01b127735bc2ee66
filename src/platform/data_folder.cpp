#include "platform/data_folder.hpp"

#include <cstdlib>

namespace kivo::platform {

std::optional<std::filesystem::path> user_config_folder() {
#if defined(_WIN32)
#error "the roaming application-data folder is not implemented yet"
#else
    // An empty or relative value is ignored, as the XDG base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    return std::nullopt;
#endif
}

}  // namespace kivo::platform
