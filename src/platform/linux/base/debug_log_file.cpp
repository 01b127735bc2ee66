// The debug log file on POSIX: append-only, created readable by its owner alone.
#include "platform/debug_log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "platform/data_file.hpp"

namespace kivo::platform {

void append_to_debug_log_file(std::string_view line) {
    auto path = data_file("debug.log");
    if (!path) return;
    // Open, append, close on every call: no lock, one write per line keeps lines whole.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace kivo::platform
