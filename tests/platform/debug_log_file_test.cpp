// The debug log's file: whole lines in order from many threads, one open file rather than one
// open per line, the size bound with its one old file, and the bounded reader of files that
// other programs leave in the data folder.
#include "platform/debug_log_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/bounded_file.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform {
namespace {

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
    }
    return n;
}

TEST(DebugLogFile, LinesFromManyThreadsArriveWholeAndInOrderThroughOneOpenFile) {
    test::TempDir dir;
    const auto path = dir.path() / "debug.log";
    {
        DebugLogFile log(path);
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
            writers.emplace_back([&log, t] {
                for (int i = 0; i < 500; ++i)
                    log.append("kivo: writer " + std::to_string(t) + " line " + std::to_string(i) +
                               "\n");
            });
        for (auto& w : writers) w.join();
        log.flush();
        // The file stays open between lines: no open and close for each.
        EXPECT_EQ(descriptors_on(path), 1);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    const auto lines = lines_of(read_all(path));
    ASSERT_EQ(lines.size(), 2000u);
    std::map<int, int> next;
    for (const auto& line : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "kivo: writer %d line %d", &t, &i), 2) << line;
        EXPECT_EQ(i, next[t]++) << line;
    }
    EXPECT_EQ(descriptors_on(path), 0);
}

TEST(DebugLogFile, PastTheBoundTheFileBecomesTheOneOldFile) {
    test::TempDir dir;
    const auto path = dir.path() / "debug.log";
    const std::string line(99, 'x');
    {
        DebugLogFile log(path, 1000);
        // 35 lines of 100 bytes, written one at a time: three turns of the file.
        for (int i = 0; i < 35; ++i) {
            log.append(std::to_string(i / 10) + line.substr(1) + "\n");
            log.flush();
        }
    }
    const auto now = read_all(path);
    const auto old = read_all(dir.path() / "debug.log.1");
    EXPECT_EQ(now.size(), 500u);
    EXPECT_EQ(old.size(), 1000u);
    EXPECT_EQ(now.substr(0, 1), "3");  // lines 30 to 34
    EXPECT_EQ(old.substr(0, 1), "2");  // lines 20 to 29
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "debug.log.2"));
}

TEST(DebugLogFile, AMissingFolderIsNeverCreated) {
    test::TempDir dir;
    const auto path = dir.path() / "kivo" / "debug.log";
    {
        DebugLogFile log(path);
        log.append("kivo: nowhere\n");
        log.flush();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kivo"));
}

TEST(BoundedFile, ReadsOnlyRegularFilesUpToTheBoundAndNeverWaitsForAWriter) {
    test::TempDir dir;
    const auto file = dir.path() / "f";
    std::ofstream(file) << "0123456789";
    EXPECT_EQ(read_bounded_file(file, 10), "0123456789");
    EXPECT_EQ(read_bounded_file(file, 9), std::unexpected(BoundedReadError::TooLarge));
    EXPECT_EQ(read_bounded_file(dir.path() / "none", 10),
              std::unexpected(BoundedReadError::Missing));
    EXPECT_EQ(read_bounded_file(dir.path(), 10), std::unexpected(BoundedReadError::NotRegular));

    const auto fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reading = std::async(std::launch::async, [&] { return read_bounded_file(fifo, 10); });
    if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::ofstream(fifo) << "";  // let the blocked reader go before failing
        FAIL() << "the read waited for a writer of the FIFO";
    }
    EXPECT_EQ(reading.get(), std::unexpected(BoundedReadError::NotRegular));
}

}  // namespace
}  // namespace kivo::platform
