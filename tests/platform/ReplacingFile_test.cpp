// Replacing writes: a regular target is replaced whole on Commit and untouched
// without it; a device or a pipe is written in place and stays what it is.
#include "platform/ReplacingFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace korvane {
namespace {

using platform::TReplacingFile;

std::string Slurp(const std::string& name) {
    const auto bytes = test::ReadFileBytes(name);
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReplacingFile, RegularTargetIsReplacedOnlyOnCommit) {
    test::ScratchDir dir;
    const std::string target = dir.File("out.txt");
    test::WriteFileBytes(target, {'o', 'l', 'd'});
    {
        // The first writer is destroyed at the end of the block without Commit, so both checks
        // expect the old three bytes; the second writer commits, and the file must then hold
        // exactly its four bytes.
        TReplacingFile f(target);
        ASSERT_TRUE(f.Write("new", 3));
        EXPECT_EQ(Slurp(target), "old"); // not yet
    }                                    // dropped without Commit
    EXPECT_EQ(Slurp(target), "old");
    TReplacingFile f(target);
    ASSERT_TRUE(f.Write("new!", 4));
    f.Commit();
    EXPECT_EQ(Slurp(target), "new!");
}

TEST(ReplacingFile, DeviceTargetStaysADevice) {
    {
        // A character device target must accept the write and the Commit, and afterwards /dev/null
        // must still be a character device rather than a regular file put in its place.
        TReplacingFile f("/dev/null");
        ASSERT_TRUE(f.Write("data", 4));
        f.Commit();
    }
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(ReplacingFile, PipeTargetIsWrittenInPlace) {
    test::ScratchDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO blocks until both ends are open, so the reader runs on its own thread. It
    // reads until end of file, which comes only once the writing side has closed its end.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char buf[64];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            received.append(buf, static_cast<size_t>(n));
        ::close(fd);
    });
    {
        TReplacingFile f(fifo);
        ASSERT_TRUE(f.Write("through the pipe", 16));
        f.Commit();
    }
    // Joined only after the writer's scope has ended. The FIFO must then still exist as a FIFO, so
    // it was written through and not replaced.
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ReplacingFile, FolderTargetIsRefused) {
    test::ScratchDir dir;
    // A directory as target makes the constructor throw std::runtime_error.
    EXPECT_THROW(TReplacingFile f(dir.Path()), std::runtime_error);
}

} // namespace
} // namespace korvane
