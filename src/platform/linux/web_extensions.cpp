#include "platform/linux/web_extensions.hpp"

#include <string>
#include <system_error>

namespace kivo::platform {

std::filesystem::path web_extensions_dir() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    auto holds_it = [&](const std::filesystem::path& dir) {
        return std::filesystem::is_regular_file(dir / KIVO_RELAY_EXTENSION_FILE, error);
    };
    // Installed: a fixed place relative to the program, whatever the prefix.
    auto installed = (exe.parent_path() / KIVO_WEB_EXTENSIONS_RELATIVE).lexically_normal();
    if (holds_it(installed)) return installed;
    // A program of the build tree uses the tree's own module; a program elsewhere never does.
    const std::string build = std::string(KIVO_BUILD_DIR) + "/";
    if (exe.string().starts_with(build) && holds_it(KIVO_WEB_EXTENSIONS_BUILD_DIR))
        return KIVO_WEB_EXTENSIONS_BUILD_DIR;
    return {};
}

}  // namespace kivo::platform
