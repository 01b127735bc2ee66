// Replacing a small file's contents so that a crash or power cut leaves the old file or the new
// one, never a part of either: written beside it, flushed to the disk, then renamed over it.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivo::platform {

// Creates the parent folder when missing. False when anything fails; the old file is then intact.
bool replace_file_durably(const std::filesystem::path& file, std::string_view contents);

}  // namespace kivo::platform
