// Where the program's web-process extension (the bridge pages' direct lines) is: beside the
// installed program, or in the build tree for the programs run from there.
#pragma once

#include <filesystem>

namespace kivo::platform {

// The folder holding the extension alone, or empty when it is in neither place (the bridge pages
// then work without their direct lines).
std::filesystem::path web_extensions_dir();

}  // namespace kivo::platform
