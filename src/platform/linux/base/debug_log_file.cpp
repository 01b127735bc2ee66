// The debug log's file calls on POSIX: append-only, created readable by its owner alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log_file.hpp"

namespace kivo::platform::log_file {

Handle open_append(const std::filesystem::path& path, std::size_t& size) {
    // Readable by the user alone: the log can hold addresses and account details.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return NONE;
    struct stat info {};
    size = ::fstat(fd, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    return fd;
}

std::size_t append(Handle file, std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(static_cast<int>(file), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // errors are dropped, like the lines they would have written
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void close(Handle file) {
    ::close(static_cast<int>(file));
}

}  // namespace kivo::platform::log_file
