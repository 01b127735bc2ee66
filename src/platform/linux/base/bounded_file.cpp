// Reading a bounded regular file on POSIX: opened non-blocking, so that a FIFO never waits.
#include "platform/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kivo::platform {

namespace {

// Closes the descriptor when it goes.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::expected<std::string, BoundedReadError> read_bounded_file(const std::filesystem::path& path,
                                                               std::size_t max_bytes) {
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer.
    Fd file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return std::unexpected(errno == ENOENT ? BoundedReadError::Missing
                                               : BoundedReadError::Unreadable);
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::unexpected(BoundedReadError::Unreadable);
    if (!S_ISREG(info.st_mode)) return std::unexpected(BoundedReadError::NotRegular);

    std::string text;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(BoundedReadError::Unreadable);
        if (n == 0) return text;
        // One byte over the bound is enough to know; the rest is never read.
        if (text.size() + static_cast<std::size_t>(n) > max_bytes)
            return std::unexpected(BoundedReadError::TooLarge);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace kivo::platform
