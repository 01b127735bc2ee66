#include "lib/debug_log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/data_file.hpp"

namespace kivo {

void debug_log(std::string_view message) {
    if (std::getenv("KIVO_DEBUG") == nullptr) return;
    std::string line = "kivo: ";
    line.append(message);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);

    auto path = data_file("debug.log");
    if (!path) return;
    // Open, append, close on every call: no lock, and the folder is never created here.
    if (std::FILE* f = std::fopen(path->c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
    }
}

}  // namespace kivo
