// The few file calls the debug log's writer needs, one implementation per system
// (platform/<os>/base/debug_log_file.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kivo::platform::log_file {

using Handle = std::intptr_t;
inline constexpr Handle NONE = -1;

// Opens `path` for appending, creating the file (readable by its owner alone) but never its
// folder, and without waiting for anything (a FIFO without a reader is refused); NONE on
// failure. `size` gets the file's current size.
Handle open_append(const std::filesystem::path& path, std::size_t& size);
// Appends what it can of `text`; the bytes written.
std::size_t append(Handle file, std::string_view text);
void close(Handle file);

}  // namespace kivo::platform::log_file
