// Durable file replacement on POSIX: fsync before rename.
#include "platform/durable_file.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

namespace kivo::platform {

// Writes to a sibling temporary named after the process id, so two processes replacing the same
// file use different temporaries, and renames it over `file` only if every write, flush, fsync and
// close succeeded.
bool replace_file_durably(const std::filesystem::path& file, std::string_view contents) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto tmp = file;
    tmp += ".tmp-" + std::to_string(::getpid());

    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    ok = std::fflush(f) == 0 && ok;
    ok = ::fsync(::fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok) {
        std::filesystem::rename(tmp, file, ec);
        ok = !ec;
    }
    // On any failure the temporary goes and the old file stays as it was.
    if (!ok) std::filesystem::remove(tmp, ec);
    return ok;
}

}  // namespace kivo::platform
