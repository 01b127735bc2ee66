// The session import on POSIX: a FIFO in place of the file, and a file that cannot be deleted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "start_up_fixture.hpp"

namespace kivo {
namespace {

// A FIFO (or any other file that is not a regular file) must not hold up the start: it is not
// read, and it is left where it is.
TEST_F(StartUpTest, AFifoIsLeftAloneAtOnce) {
    ASSERT_EQ(::mkfifo(import_file().c_str(), 0600), 0);
    auto importing = std::async(std::launch::async, [&] {
        return logged([&] { EXPECT_EQ(import_session(state), std::nullopt); });
    });
    if (importing.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the blocked reader go before failing.
        int fd = ::open(import_file().c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        FAIL() << "the import waited for a writer of the FIFO";
    }
    EXPECT_EQ(importing.get(), "kivo: session import: not a regular file, left alone\n");
    EXPECT_TRUE(std::filesystem::is_fifo(import_file()));
    EXPECT_TRUE(shell->calls().empty());
}

// A file that cannot be deleted would be imported again at every start, undoing every sign-in and
// sign-out in between: it is not imported at all, and the log says why.
TEST_F(StartUpTest, AFileThatCannotBeDeletedIsNotImported) {
    write_import(R"([{"name":"sessionKey","value":"k","domain":"speech.localhost"}])");
    // Immutable: not even root may delete or rename it.
    int fd = ::open(import_file().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (!immutable) {
        ::close(fd);
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    for (int start = 0; start < 2; ++start) {
        const std::string log = logged([&] { EXPECT_EQ(import_session(state), std::nullopt); });
        EXPECT_TRUE(log.starts_with("kivo: session import: the file cannot be removed (")) << log;
        EXPECT_TRUE(log.ends_with("), so it is not imported; remove it by hand\n")) << log;
    }
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    ::close(fd);
    EXPECT_TRUE(shell->calls().empty());
}

}  // namespace
}  // namespace kivo
