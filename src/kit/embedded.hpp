// Files compiled into the executable (pages, scripts, icons) by cmake/embed.cmake.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace kivo::embedded {

struct Entry {
    std::string_view name;  // file name without folder, e.g. "index.html"
    std::string_view bytes;
};

// Looks a file up by name in one embedded table.
inline std::optional<std::string_view> find(std::span<const Entry> table, std::string_view name) {
    for (const auto& e : table)
        if (e.name == name) return e.bytes;
    return std::nullopt;
}

}  // namespace kivo::embedded
