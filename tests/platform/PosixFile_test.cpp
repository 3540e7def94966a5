/*
 * Tests the POSIX file layer. This covers OpenFile with create, exclusive, deleteOnClose and
 * noBuffering requests; positioned reads and writes beyond 4 GiB; seek origins and bounds;
 * truncation; uncached I/O and its fallback to ordinary transfers; the TMPDIR-based temp folder;
 * and SameFile. Each test works inside its own ScratchDir. Global state changed by a test, such as
 * the direct-I/O switch and TMPDIR, is put back afterwards so that later tests start from the same
 * settings.
 */
#include "platform/PosixFile.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace korvane;
using korvane::test::ScratchDir;

namespace {

// Turns direct I/O back on when the test ends, even after an ASSERT leaves it early.
struct DirectIOGuard {
    ~DirectIOGuard() { platform::SetDirectIOEnabled(true); }
};

// Reads the size through the path rather than the descriptor. It returns -1 when stat fails.
int64_t SizeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

} // namespace

// An exclusive create must fail with EEXIST on an existing file and leave its three bytes
// untouched. It must not follow a dangling symlink to create the target. A new file must get mode
// 0600.
TEST(PosixFile, ExclusiveCreationRefusesExistingNamesAndLinks) {
    ScratchDir dir;
    const std::string taken = dir.File("taken.dat");
    test::WriteFileBytes(taken, {1, 2, 3});
    const std::string link = dir.File("link.dat");
    ASSERT_EQ(::symlink(dir.File("target.dat").c_str(), link.c_str()), 0);

    platform::OpenRequest request;
    request.create = true;
    request.exclusive = true;

    // errno is cleared first so the check sees only what this call sets.
    errno = 0;
    EXPECT_LT(platform::OpenFile(taken, request), 0);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(test::ReadFileBytes(taken).size(), 3u) << "an existing file must not be truncated";

    // A dangling link planted under the name must not be followed.
    EXPECT_LT(platform::OpenFile(link, request), 0);
    EXPECT_FALSE(platform::FileExists(dir.File("target.dat")));

    const std::string fresh = dir.File("fresh.dat");
    const int fd = platform::OpenFile(fresh, request);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::CloseFile(fd);
}

// A plain create truncates a 100-byte file to 0. With deleteOnClose the name is gone as soon as
// the file opens, yet the descriptor still writes and reads at offset 10.
TEST(PosixFile, PlainCreationTruncatesAndDeleteOnCloseUnlinks) {
    ScratchDir dir;
    const std::string name = dir.File("a.dat");
    test::WriteFileBytes(name, std::vector<uint8_t>(100, 7));
    platform::OpenRequest request;
    request.create = true;
    int fd = platform::OpenFile(name, request);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::FileSize(fd), 0);
    platform::CloseFile(fd);

    request.deleteOnClose = true;
    fd = platform::OpenFile(dir.File("b.dat"), request);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(platform::FileExists(dir.File("b.dat"))) << "gone already while open";
    EXPECT_EQ(platform::WriteAt(fd, "xyz", 3, 10), 3);
    char back[3] = {};
    EXPECT_EQ(platform::ReadAt(fd, back, 3, 10), 3);
    EXPECT_EQ(std::string(back, 3), "xyz");
    platform::CloseFile(fd);
}

TEST(PosixFile, PositionedTransfersAndSeeksBeyondFourGiB) {
    ScratchDir dir;
    platform::OpenRequest request;
    request.create = true;
    const int fd = platform::OpenFile(dir.File("sparse.dat"), request);
    ASSERT_GE(fd, 0);
    // far = 5 GiB + 12345 = 5368721465. This is beyond any 32-bit offset, so truncated positions
    // would show up as a wrong size or wrong data.
    const int64_t far = (int64_t{5} << 30) + 12345;
    EXPECT_EQ(platform::WriteAt(fd, "end", 3, far), 3);
    EXPECT_EQ(platform::FileSize(fd), far + 3);
    // Origin 2 counts from the end: (far + 3) - 3 = far. Origin 7 is unknown and gives -1, and a
    // negative position from origin 0 also gives -1.
    EXPECT_EQ(platform::SeekFile(fd, -3, 2), far);
    char back[8] = {};
    // Asks for 8 bytes but gets the 3 left before the end, and a read at the end returns 0.
    EXPECT_EQ(platform::ReadFully(fd, back, 8), 3);
    EXPECT_EQ(std::string(back, 3), "end");
    EXPECT_EQ(platform::ReadAt(fd, back, 8, far + 3), 0) << "at the end";
    EXPECT_EQ(platform::SeekFile(fd, 0, 7), -1) << "unknown origin";
    EXPECT_EQ(platform::SeekFile(fd, -1, 0), -1) << "before the start";
    EXPECT_TRUE(platform::TruncateFile(fd, 10));
    EXPECT_EQ(SizeOf(dir.File("sparse.dat")), 10);
    platform::CloseFile(fd);
}

// Runs every pass on a disk folder and on memory-backed /dev/shm, once with direct I/O allowed and
// once with it disabled. An aligned 64 KiB transfer must round-trip in every pass. An unaligned
// 3-byte transfer must still succeed through the fallback. With direct I/O disabled, the
// descriptor must not report itself as direct.
TEST(PosixFile, UncachedOpenOnDiskAndFallback) {
    DirectIOGuard guard;
    // The build folder lies on a disk file system; /dev/shm is memory-backed and
    // refuses uncached I/O on older kernels.
    char diskTemplate[] = "posixfile-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, and the relative template puts the folder in the
    // current working directory.
    ASSERT_NE(::mkdtemp(diskTemplate), nullptr);
    const std::string disk = std::string(diskTemplate) + "/d.dat";
    // The process id keeps concurrent runs from sharing one /dev/shm name.
    const std::vector<std::string> names = {disk, "/dev/shm/korvane-posixfile-" + std::to_string(::getpid())};
    for (bool enabled : {true, false}) {
        platform::SetDirectIOEnabled(enabled);
        for (const auto& name : names) {
            SCOPED_TRACE(name + (enabled ? " direct allowed" : " direct disabled"));
            platform::OpenRequest request;
            request.create = true;
            request.noBuffering = true;
            const int fd = platform::OpenFile(name, request);
            ASSERT_GE(fd, 0);
            if (!enabled) {
                EXPECT_FALSE(platform::IsDirectIO(fd));
            }
            const int32_t block = platform::IoBlockSize(fd);
            EXPECT_GT(block, 0);
            // An aligned whole-block transfer works either way.
            void* raw = nullptr;
            // The buffer is aligned to 65536 bytes, and the 65536-byte length and offset are
            // multiples of that.
            ASSERT_EQ(::posix_memalign(&raw, 65536, 65536), 0);
            auto* p = static_cast<uint8_t*>(raw);
            for (int i = 0; i < 65536; ++i)
                p[i] = static_cast<uint8_t>(i * 7);
            EXPECT_EQ(platform::WriteAt(fd, p, 65536, 65536), 65536);
            std::vector<uint8_t> copy(p, p + 65536);
            std::fill(p, p + 65536, 0);
            EXPECT_EQ(platform::ReadAt(fd, p, 65536, 65536), 65536);
            EXPECT_TRUE(std::equal(copy.begin(), copy.end(), p));
            // An unaligned transfer is refused by uncached I/O; the descriptor then
            // falls back to ordinary transfers instead of failing.
            EXPECT_EQ(platform::WriteAt(fd, "abc", 3, 5), 3);
            EXPECT_EQ(platform::ReadAt(fd, p, 3, 5), 3);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(p), 3), "abc");
            // The file is unlinked because the /dev/shm name lies outside the ScratchDir and would
            // otherwise remain.
            std::free(raw);
            platform::CloseFile(fd);
            ::unlink(name.c_str());
        }
    }
    ::rmdir(diskTemplate);
}

// TMPDIR with or without a trailing slash gives the folder with exactly one slash. A missing
// folder or an empty value falls back to "/tmp/".
TEST(PosixFile, TempFolderFollowsTmpdir) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    // getenv's result is copied because setenv below may invalidate that pointer. The original
    // value, or its absence, is restored at the end.
    const std::string saved = old ? old : "";
    struct Case {
        std::string tmpdir;
        std::string expected;
    } cases[] = {
        {dir.Path(), dir.Path() + "/"},
        {dir.Path() + "/", dir.Path() + "/"},
        {dir.Path() + "/missing", "/tmp/"},
        {"", "/tmp/"},
    };
    for (const auto& c : cases) {
        ::setenv("TMPDIR", c.tmpdir.c_str(), 1);
        EXPECT_EQ(platform::TempFolder(), c.expected) << c.tmpdir;
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A plain path, a path through "./", a hard link and a symlink all name the same file in either
// argument order. A different file with equal bytes does not, and a missing name is never the same
// file, not even as itself.
TEST(PosixFile, SameFileFollowsLinksAndNeedsBothNames) {
    ScratchDir dir;
    const std::string a = dir.File("a.dat"), b = dir.File("b.dat");
    test::WriteFileBytes(a, {1});
    test::WriteFileBytes(b, {1}); // equal bytes, another file
    ASSERT_EQ(::link(a.c_str(), dir.File("hard.dat").c_str()), 0);
    ASSERT_EQ(::symlink(a.c_str(), dir.File("soft.dat").c_str()), 0);
    struct Case {
        std::string other;
        bool same;
    } cases[] = {
        {a, true},
        {dir.Path() + "/./a.dat", true},
        {dir.File("hard.dat"), true},
        {dir.File("soft.dat"), true},
        {b, false},
        {dir.File("missing.dat"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::SameFile(a, c.other), c.same) << c.other;
        EXPECT_EQ(platform::SameFile(c.other, a), c.same) << c.other;
    }
    EXPECT_FALSE(platform::SameFile(dir.File("missing.dat"), dir.File("missing.dat")));
}
