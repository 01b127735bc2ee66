// The debug log's file: debug.log in the per-user data folder. A thread of its own writes it, so
// that a caller (the UI thread, while a dictation relays ten events a second) never waits for the
// disk, and the file is kept to a bounded size: past ROTATE_AT bytes it becomes debug.log.1
// (replacing the one before) and a new debug.log starts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kivo::platform {

class DebugLogFile {
  public:
    static constexpr std::size_t ROTATE_AT = 4 * 1024 * 1024;
    // What may wait for a writer that cannot keep up; later lines are dropped, and counted.
    static constexpr std::size_t MAX_PENDING = 1024 * 1024;

    explicit DebugLogFile(std::filesystem::path path, std::size_t rotate_at = ROTATE_AT);
    // Writes what is pending, then stops.
    ~DebugLogFile();
    DebugLogFile(const DebugLogFile&) = delete;
    DebugLogFile& operator=(const DebugLogFile&) = delete;

    // Any thread; takes the line whole, never touches the file.
    void append(std::string_view line);
    // Waits until every line appended before the call is written (or could not be).
    void flush();

  private:
    void run();
    // On the writer thread: appends `text`, rotating first when it would pass the bound.
    void write_out(const std::string& text);
    void close_file();

    const std::filesystem::path path_;
    const std::size_t rotate_at_;

    std::mutex mutex_;
    // A plain flag rather than the thread's stop token: the stop token's wake-up could slip
    // between the writer's check and its wait (seen as a hang at exit under Wine).
    std::condition_variable wake_;
    std::condition_variable written_cv_;
    std::string pending_;
    std::uint64_t appended_ = 0;  // lines taken
    std::uint64_t written_ = 0;   // lines handled by the writer
    std::uint64_t dropped_ = 0;   // lines refused since the last write
    bool stopping_ = false;

    // The writer thread's own.
    std::intptr_t file_ = -1;  // a LogFile handle (see the .cpp)
    std::size_t size_ = 0;

    std::thread writer_;  // last: starts once everything above exists
};

// The process's log file, made on first use where the data folder resolves; the sink that
// start-up installs with set_debug_log_sink.
void append_to_debug_log_file(std::string_view line);
// Writes what the process's log file has pending (before the process ends).
void flush_debug_log_file();

}  // namespace kivo::platform
