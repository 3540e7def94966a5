/*
 * Exercises the unbuffered block file stream against real files. It checks the block size, random
 * mixes of reads, writes and seeks against an in-memory byte model (on disk, in /dev/shm and with
 * direct I/O switched off), and trimming to the logical size. It also covers delete-on-close,
 * reopening existing files in each access mode, open and create errors, positions past 4 GiB, and
 * write-back failures forced by swapping the descriptor for /dev/full. RunAgainstModel drives the
 * model tests, while DiskSize and FolderTakesDirectIO look at the file system directly to see what
 * the stream left behind.
 */
#include "StreamTestHelpers.h"
#include "platform/PosixFile.h"
#include "streams/NoBufferingFileStream.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

using TNoBuf = TLargeNoBufferingFileStream_NonOverlaped;

// Restores the process-wide direct-I/O switch on scope exit, so a test that turns it off and then
// fails an ASSERT, which returns from the test body, still leaves direct I/O on for later tests.
struct DirectIOGuard {
    ~DirectIOGuard() { platform::SetDirectIOEnabled(true); }
};

// The size the file system reports for path, or -1 when stat fails; it gives the on-disk length
// independently of what the stream claims.
int64_t DiskSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Whether the folder's file system takes uncached I/O at all.
bool FolderTakesDirectIO(const std::string& folder) {
    const std::string probe = folder + "/probe";
    // Opening with O_DIRECT is the probe itself: a file system that cannot do uncached I/O fails
    // this open, so whether the descriptor is valid is the answer.
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_DIRECT, 0600);
    if (fd >= 0) ::close(fd);
    ::unlink(probe.c_str());
    return fd >= 0;
}

// Random writes, reads and seeks on the stream and on a byte-vector model side by
// side; every read and the final file must match the model.
void RunAgainstModel(const std::string& name, uint32_t seed, int operations) {
    // A fixed seed replays the same operation sequence on every run, so the op number printed with
    // a failure can be reproduced.
    std::mt19937 rng(seed);
    // model holds the expected file contents and position the expected stream position; both
    // change only after the stream's result has been asserted to agree.
    std::vector<uint8_t> model;
    int64_t position = 0;
    {
        TNoBuf s(name, 0, fmCreate);
        const int32_t B = s.BlockSize();
        ASSERT_GT(B, 0);
        // The block size must be either a multiple of 512 or smaller than 512.
        ASSERT_EQ(B % 512 == 0 || B < 512, true);
        // Counts aimed at the block logic's edges: tiny (1..16), within one block (1..B), at or
        // just below a block boundary (B, B-1 or B-2), and spans of up to five blocks. With B =
        // 65536, case 2 gives 65536, 65535 or 65534.
        auto randomCount = [&] {
            switch (rng() % 4) {
            case 0:
                return static_cast<int32_t>(1 + rng() % 16);
            case 1:
                return static_cast<int32_t>(1 + rng() % B);
            case 2:
                return B - static_cast<int32_t>(rng() % 3);
            default:
                return static_cast<int32_t>(1 + rng() % (5 * B));
            }
        };
        for (int op = 0; op < operations; ++op) {
            // Five in ten operations write, three in ten read and two in ten seek.
            const uint32_t kind = rng() % 10;
            if (kind < 5) {
                const int32_t n = randomCount();
                const auto bytes = RandomBytes(static_cast<size_t>(n), rng());
                ASSERT_EQ(s.Write(bytes.data(), n), n);
                // A write running past the model's end grows the model first; a write inside it
                // only overwrites bytes.
                if (position + n > static_cast<int64_t>(model.size()))
                    model.resize(static_cast<size_t>(position + n));
                std::copy(bytes.begin(), bytes.end(), model.begin() + position);
                position += n;
            } else if (kind < 8) {
                const int32_t n = randomCount();
                std::vector<uint8_t> back(static_cast<size_t>(n));
                // A read returns min(n, bytes left). For example, a model size of 1000, position
                // 900 and n = 300 expect 100. Seeks stay within 0..size and reads and writes stop
                // at or extend the end, so position never passes the end and the remainder is
                // never negative.
                const int32_t expected =
                    static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(model.size()) - position));
                ASSERT_EQ(s.Read(back.data(), n), expected) << "op " << op;
                ASSERT_TRUE(std::equal(back.begin(), back.begin() + expected, model.begin() + position))
                    << "op " << op;
                position += expected;
            } else {
                // Any target from 0 to the current end inclusive; the +1 keeps an empty model
                // valid, with target 0.
                const int64_t target = static_cast<int64_t>(rng() % (model.size() + 1));
                ASSERT_EQ(s.Seek(target, soFromBeginning), target);
                position = target;
            }
            // Checked after every operation so a size drift is caught at the op that caused it,
            // not only at the end.
            ASSERT_EQ(s.GetSize(), static_cast<int64_t>(model.size()));
        }
        // Closing before the comparison makes the stream write back cached blocks and trim the
        // file to its logical size.
        s.Close();
    }
    EXPECT_EQ(ReadFileBytes(name), model);
}

} // namespace

TEST(NoBufferingFileStream, BlockSizeIsAWholeNumberOfSectorsNear64KiB) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    TNoBuf s(dir.File("b.dat"), 0, fmCreate);
    // The device's I/O block size for the handle. The stream's block must be the largest whole
    // number of these within 64 KiB, and at least one: 512 and 4096 both give 65536, while 100000
    // would give 100000.
    const int32_t sector = platform::IoBlockSize(s.Handle());
    ASSERT_GT(sector, 0);
    EXPECT_EQ(s.BlockSize(), std::max(1, 65536 / sector) * sector);
    // Demanded only when a raw O_DIRECT open succeeds in the same folder, so file systems that
    // refuse uncached I/O don't fail the test.
    if (FolderTakesDirectIO(dir.Path())) {
        EXPECT_TRUE(s.DirectIO()) << "a disk folder bypasses the cache";
    }
}

TEST(NoBufferingFileStream, RandomOperationsMatchAModelOnDisk) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    // Four seeds of 300 operations each, every seed on its own file.
    for (uint32_t seed = 1; seed <= 4; ++seed)
        RunAgainstModel(dir.File("m" + std::to_string(seed)), seed, 300);
}

TEST(NoBufferingFileStream, RandomOperationsMatchAModelOnAMemoryFileSystem) {
    // /dev/shm is memory-backed; kernels before 6.6 refuse uncached I/O there.
    if (!platform::DirectoryExists("/dev/shm")) GTEST_SKIP() << "no /dev/shm here";
    // The process id keeps concurrent runs from sharing one file.
    const std::string shm = "/dev/shm/korvane-nobuf-" + std::to_string(::getpid());
    RunAgainstModel(shm, 11, 200);
    ::unlink(shm.c_str());
}

TEST(NoBufferingFileStream, RandomOperationsMatchAModelWithoutDirectIO) {
    DirectIOGuard guard;
    // The same block logic over ordinary I/O, as on any file system that refuses.
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    // Switched off after the guard exists and before either stream opens, so both streams below
    // take the ordinary-I/O path.
    platform::SetDirectIOEnabled(false);
    {
        TNoBuf s(dir.File("plain.dat"), 0, fmCreate);
        EXPECT_FALSE(s.DirectIO());
    }
    RunAgainstModel(dir.File("plain2.dat"), 12, 200);
}

TEST(NoBufferingFileStream, TrimsToTheLogicalSize) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        int32_t size;
        bool close; // false: only the destructor
    } cases[] = {{100000, true}, {100000, false}, {500000, true}, {1, false}, {65536, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.close ? " closed" : " destroyed"));
        const auto data = RandomBytes(static_cast<size_t>(c.size), static_cast<uint32_t>(c.size));
        // Distinct names per case, so no case reopens another case's file.
        const std::string name = dir.File("trim" + std::to_string(c.size) + (c.close ? "c" : "d"));
        {
            TNoBuf s(name, 0, fmCreate);
            s.WriteBuffer(data.data(), c.size);
            const int64_t B = s.BlockSize();
            // While open, the file is padded to whole blocks, so the exact size checked after the
            // scope shows that trimming really happened at close or destruction.
            EXPECT_EQ(DiskSize(name) % B, 0) << "the file holds whole blocks while open";
            if (c.close) s.Close();
        }
        EXPECT_EQ(DiskSize(name), c.size);
        EXPECT_EQ(ReadFileBytes(name), data);
    }
}

TEST(NoBufferingFileStream, DeleteOnCloseIsNeverReopened) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string name = dir.File("gone.dat");
    const auto data = RandomBytes(100000, 6);
    {
        // Reading the last 10 bytes back right after writing makes the stream fetch data from a
        // block it has written while the file is still open.
        TNoBuf s(name, FILE_FLAG_DELETE_ON_CLOSE, fmCreate);
        s.WriteBuffer(data.data(), 100000);
        s.SetPosition(99990);
        uint8_t back[10];
        s.ReadBuffer(back, 10);
        EXPECT_TRUE(std::equal(back, back + 10, data.begin() + 99990));
        s.Close();
    }
    EXPECT_FALSE(platform::FileExists(name)) << "nothing may be recreated under the name";
}

TEST(NoBufferingFileStream, ExistingFilesKeepTheirSizeAndAccess) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string name = dir.File("existing.dat");
    auto data = RandomBytes(100000, 7);
    WriteFileBytes(name, data);
    // Offsets chosen against a 100000-byte file: 70000 lies in its last, partial block, 100000
    // appends 40000 bytes, and 65530 with 20 bytes crosses offset 65536. Each case patches the
    // same file, and data is updated after each so it stays the expected contents for the next.
    struct Case {
        std::string label;
        uint16_t mode;
        int64_t at;
        int32_t length;
    } cases[] = {
        {"read-write, inside the partial last block", fmOpenReadWrite, 70000, 100},
        {"write only, first block", fmOpenWrite | fmShareDenyWrite, 10, 5},
        {"read-write, appending past the end", fmOpenReadWrite, 100000, 40000},
        {"read-write, straddling two blocks", fmOpenReadWrite, 65530, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto patch = RandomBytes(static_cast<size_t>(c.length), static_cast<uint32_t>(c.at));
        {
            TNoBuf s(name, 0, c.mode);
            // Opening keeps the file's exact existing size, not a block-rounded one.
            EXPECT_EQ(s.GetSize(), static_cast<int64_t>(data.size()));
            EXPECT_EQ(s.Seek(c.at, soFromBeginning), c.at);
            EXPECT_EQ(s.Write(patch.data(), c.length), c.length);
            s.Close();
        }
        // The same model update as the stream's write: grow when the patch runs past the end, then
        // overwrite.
        if (c.at + c.length > static_cast<int64_t>(data.size()))
            data.resize(static_cast<size_t>(c.at + c.length));
        std::copy(patch.begin(), patch.end(), data.begin() + c.at);
        EXPECT_EQ(ReadFileBytes(name), data) << "every other byte and the exact size are kept";
    }
    TNoBuf reader(name, 0, fmOpenRead);
    std::vector<uint8_t> back(data.size() + 10);
    // Asking for 10 bytes more than the file holds returns just the file's length.
    EXPECT_EQ(reader.Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
    reader.SetPosition(0);
    EXPECT_EQ(reader.Write(data.data(), 10), 0) << "a read-only stream writes nothing";
    TNoBuf writer(name, 0, fmOpenWrite);
    EXPECT_EQ(writer.Read(back.data(), 10), 0) << "a write-only stream reads nothing";
}

TEST(NoBufferingFileStream, OpenAndCreateFailuresNameTheFile) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    // The constructor signals failure by throwing; ADD_FAILURE marks the test failed if
    // construction returns normally instead.
    try {
        TNoBuf s(dir.File("missing.dat"), 0, fmOpenRead);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + dir.File("missing.dat") + " can not be opened.");
    }
    try {
        // A file inside a nonexistent subfolder cannot be created.
        TNoBuf s(dir.File("none/x.dat"), 0, fmCreate);
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + dir.File("none/x.dat") + " can not be created.");
    }
}

TEST(NoBufferingFileStream, PositionsBeyondFourGiBOnASparseFile) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string name = dir.File("sparse.dat");
    // 4 GiB + 100 bytes, beyond what 32-bit offsets can address.
    const int64_t size = (int64_t{4} << 30) + 100;
    {
        // A plain stream sets the length without writing any data, so the test does not fill 4 GiB
        // of disk.
        TLargeFileStream plain(name, 0, fmCreate);
        plain.SetPosition(size);
        ASSERT_TRUE(plain.SetEndOfFile());
    }
    const auto patch = RandomBytes(200000, 8);
    // At 4 GiB − 65543, the 200000-byte patch ends at 4 GiB + 134457, past both the 4 GiB mark and
    // the old end at 4 GiB + 100.
    const int64_t at = (int64_t{4} << 30) - 65536 - 7; // crosses the 4 GiB mark and the old end
    {
        TNoBuf s(name, 0, fmOpenReadWrite);
        EXPECT_EQ(s.GetSize(), size);
        EXPECT_EQ(s.Seek(at, soFromBeginning), at);
        s.WriteBuffer(patch.data(), 200000);
        // The write extends the file, so the new size is where the patch ends.
        EXPECT_EQ(s.GetSize(), at + 200000);
        // Seeking -200000 from the end lands back on at, because the patch now ends the file.
        EXPECT_EQ(s.Seek(-200000, soFromEnd), at);
        std::vector<uint8_t> back(200000);
        s.ReadBuffer(back.data(), 200000);
        EXPECT_EQ(back, patch);
        s.Close();
    }
    EXPECT_EQ(DiskSize(name), at + 200000);
    // A separate descriptor and pread read the bytes outside the stream, showing what actually
    // reached the file.
    const int fd = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> back(200000);
    EXPECT_EQ(::pread(fd, back.data(), back.size(), at), 200000);
    ::close(fd);
    EXPECT_EQ(back, patch);
}

TEST(NoBufferingFileStream, FailedWriteBackRaisesAtClose) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    const auto data = RandomBytes(1000, 9);
    TNoBuf s(dir.File("full.dat"), 0, fmCreate);
    s.WriteBuffer(data.data(), 1000); // stays in the block cache
    // The disk fills up behind the stream's back.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // dup2 puts /dev/full under the stream's own descriptor number. The stream keeps the same
    // handle, but every write through it now fails for lack of space.
    ASSERT_GE(::dup2(full, s.Handle()), 0);
    ::close(full);
    try {
        s.Close();
        ADD_FAILURE() << "a lost block went unreported";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream writing error");
    }
    // After the failed close the stream is closed, so writes return 0.
    EXPECT_EQ(s.Write(data.data(), 10), 0) << "closed";
}

TEST(NoBufferingFileStream, FailedWriteBackWhileWritingShortensTheWrite) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    TNoBuf s(dir.File("full2.dat"), 0, fmCreate);
    const int32_t B = s.BlockSize();
    const auto data = RandomBytes(static_cast<size_t>(6 * B), 10);
    // Two blocks are written before the swap. The 4-block write that follows needs write-backs
    // that now fail, so WriteBuffer must throw, and Close must still throw afterwards.
    s.WriteBuffer(data.data(), 2 * B);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    ASSERT_GE(::dup2(full, s.Handle()), 0);
    ::close(full);
    EXPECT_THROW(s.WriteBuffer(data.data(), 4 * B), EWriteError);
    EXPECT_THROW(s.Close(), EWriteError);
}
