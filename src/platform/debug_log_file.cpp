// The debug log's writer thread, its bound and its one old file; the file calls themselves are
// each system's (platform/<os>/base/debug_log_file.cpp).
#include "platform/debug_log_file.hpp"

#include <atomic>
#include <memory>

#include "platform/data_file.hpp"
#include "platform/log_file.hpp"

namespace kivo::platform {

DebugLogFile::DebugLogFile(std::filesystem::path path, std::size_t rotate_at)
    : path_(std::move(path)), rotate_at_(rotate_at), writer_([this] { run(); }) {}

DebugLogFile::~DebugLogFile() {
    {
        // Under the lock, so the writer cannot miss it between its check and its wait.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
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

void DebugLogFile::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return !pending_.empty() || dropped_ > 0 || stopping_; });
        if (pending_.empty() && dropped_ == 0) return;  // stopping, and nothing left to write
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
    if (file_ != log_file::NONE && size_ > 0 && size_ + text.size() > rotate_at_) {
        // Once: the previous old file goes, this one takes its place.
        close_file();
        std::error_code ignored;
        std::filesystem::rename(path_, std::filesystem::path(path_) += ".1", ignored);
    }
    if (file_ == log_file::NONE) {
        file_ = log_file::open_append(path_, size_);
        if (file_ == log_file::NONE) return;  // dropped, like the lines it would have held
    }
    size_ += log_file::append(file_, text);
}

void DebugLogFile::close_file() {
    if (file_ != log_file::NONE) log_file::close(file_);
    file_ = log_file::NONE;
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
