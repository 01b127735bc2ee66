// What the files of the data folder do on POSIX: the debug log keeps one descriptor open rather
// than one open per line, and creates its file for its owner alone; a FIFO in place of a file is
// never waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/bounded_file.hpp"
#include "platform/debug_log_file.hpp"
#include "support/temp_dir.hpp"

namespace kivo::platform {
namespace {

// How many of this process's descriptors are open on `path`.
int descriptors_on(const std::filesystem::path& path) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++n;
    }
    return n;
}

TEST(DebugLogFilePosix, OneDescriptorForManyLinesAndAFileForItsOwnerAlone) {
    test::TempDir dir;
    const auto path = dir.path() / "debug.log";
    {
        DebugLogFile log(path);
        for (int i = 0; i < 100; ++i) log.append("kivo: line " + std::to_string(i) + "\n");
        log.flush();
        EXPECT_EQ(descriptors_on(path), 1);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(descriptors_on(path), 0);
}

TEST(BoundedFilePosix, AFifoIsNeverWaitedOn) {
    test::TempDir dir;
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
