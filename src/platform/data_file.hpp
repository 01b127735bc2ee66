// Paths in the per-user data folder (prefs.json, import-session.json, debug.log).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kivo {

// The path of `name` in the per-user data folder, or nothing when that folder cannot be resolved.
std::optional<std::filesystem::path> data_file(std::string_view name);

}  // namespace kivo
