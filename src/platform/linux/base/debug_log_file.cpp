// The debug log file on POSIX: append-only, created readable by its owner alone.
#include "platform/debug_log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>

#include "platform/data_file.hpp"

namespace kivo::platform {

DebugLogFile::DebugLogFile(std::filesystem::path path, std::size_t rotate_at)
    : path_(std::move(path)),
      rotate_at_(rotate_at),
      writer_([this](std::stop_token stop) { run(stop); }) {}

DebugLogFile::~DebugLogFile() {
    writer_.request_stop();
    wake_.notify_all();
    writer_.join();  // the writer writes what is pending before it ends
    close_file();
}

void DebugLogFile::append(std::string_view line) {
    {
        std::lock_guard lock(mutex_);
        ++appended_;
        if (pending_.size() + line.size() > MAX_PENDING) {
            ++dropped_;
        } else {
            pending_.append(line);
        }
    }
    wake_.notify_one();
}

void DebugLogFile::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = appended_;
    written_cv_.wait(lock, [&] { return written_ >= target; });
}

void DebugLogFile::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, stop, [&] { return !pending_.empty() || dropped_ > 0; });
        if (pending_.empty() && dropped_ == 0) {
            if (stop.stop_requested()) return;
            continue;
        }
        std::string text;
        text.swap(pending_);
        const std::uint64_t upto = appended_;
        if (dropped_ > 0) {
            text += "kivo: (debug log: " + std::to_string(dropped_) +
                    " lines left out, written faster than the disk took them)\n";
            dropped_ = 0;
        }
        lock.unlock();
        write_out(text);
        lock.lock();
        written_ = upto;
        written_cv_.notify_all();
    }
}

void DebugLogFile::write_out(const std::string& text) {
    if (fd_ >= 0 && size_ > 0 && size_ + text.size() > rotate_at_) {
        // Once: the previous old file goes, this one takes its place.
        close_file();
        std::error_code ignored;
        std::filesystem::rename(path_, std::filesystem::path(path_) += ".1", ignored);
    }
    if (fd_ < 0) {
        // Readable by the user alone: the log can hold addresses and account details. Never
        // blocks (a FIFO without a reader is refused), never creates the folder.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd_ < 0) return;
        struct stat info {};
        size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // errors are dropped, like the lines they would have written
        done += static_cast<std::size_t>(n);
    }
    size_ += done;
}

void DebugLogFile::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
}

namespace {

std::once_flag made;
std::atomic<DebugLogFile*> process_file{nullptr};  // lives until the process ends

}  // namespace

void append_to_debug_log_file(std::string_view line) {
    std::call_once(made, [] {
        if (auto path = data_file("debug.log"))
            process_file.store(std::make_unique<DebugLogFile>(*path).release());
    });
    if (DebugLogFile* file = process_file.load()) file->append(line);
}

void flush_debug_log_file() {
    // Nothing logged, nothing to write (and no writer to start).
    if (DebugLogFile* file = process_file.load()) file->flush();
}

}  // namespace kivo::platform
