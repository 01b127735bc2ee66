// Reading a small file that another program placed in the data folder: a regular file only, and
// at most a bound, so that a FIFO, a device or a huge file cannot hold up start-up.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace kivo::platform {

enum class BoundedReadError {
    Missing,     // no such file
    NotRegular,  // a FIFO, a device, a folder, ...: not opened for reading at all
    TooLarge,    // more than the bound
    Unreadable,  // anything else
};

// The whole file when it is a regular file of at most `max_bytes`. Never blocks on what is not a
// regular file.
std::expected<std::string, BoundedReadError> read_bounded_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes);

}  // namespace kivo::platform
