/*
 * Tests the TLargeStream family. The checks cover one clamping Seek rule shared by the memory,
 * range, CD-XA, cache, cut and unbuffered file streams; page-sized growth of the memory stream;
 * and raising on ReadBuffer, WriteBuffer and CopyFrom. They also cover file stream modes and error
 * messages, positions beyond 4 GiB, and the switch between plain and unbuffered file streams set
 * by the OS file cache option. Each stream is built over a random byte vector or a scratch
 * directory and compared with those bytes.
 */
#include "StreamTestHelpers.h"
#include "platform/PosixFile.h"
#include "streams/CutStream.h"
#include "streams/FilterStreams.h"
#include "streams/LargeStream.h"
#include "streams/NoBufferingFileStream.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

using namespace korvane;
using namespace korvane::test;

namespace {

struct ModeGuard {
    // The option is reset on every exit from the test, an early ASSERT return included, so later
    // tests run with the cache enabled.
    ~ModeGuard() { SetDisableOSFileCacheMode(false); }
};

} // namespace

// Every clamping stream answers the same seeks the same way.
TEST(LargeStream, ClampingSeekRuleOnEveryClampingStream) {
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    const auto data = RandomBytes(3 * 2352 + 100, 1);
    TLargeMemoryStream backing;
    Fill(backing, data);

    struct Subject {
        std::string name;
        std::function<std::unique_ptr<TLargeStream>()> make;
        // Marks the one stream that passes an unknown seek origin to the file instead of raising.
        bool unbuffered = false;
    };
    std::vector<Subject> subjects = {
        {"memory",
         [&] {
             auto m = std::make_unique<TLargeMemoryStream>();
             Fill(*m, data);
             return std::unique_ptr<TLargeStream>(std::move(m));
         }},
        {"range", [&] { return std::unique_ptr<TLargeStream>(new TLargeRangeStream(&backing, 7, 1000)); }},
        {"cdxa", [&] { return std::unique_ptr<TLargeStream>(new TLargeCDXAExtractDataStream(&backing)); }},
        {"cache", [&] { return std::unique_ptr<TLargeStream>(new TLargeCasheFilterStream(&backing)); }},
        {"cut",
         [&] {
             // The cut stream holds 500 written bytes, followed by a reference into the backing
             // stream.
             auto c = std::make_unique<TLargeCutStream>(dir.Path());
             c->WriteBuffer(data.data(), 500);
             c->AddReference(&backing, 500, 700);
             return std::unique_ptr<TLargeStream>(std::move(c));
         }},
        {"unbuffered",
         [&] {
             auto f =
                 std::make_unique<TLargeNoBufferingFileStream_NonOverlaped>(dir.File("u.dat"), 0, fmCreate);
             f->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
             return std::unique_ptr<TLargeStream>(std::move(f));
         },
         true},
    };
    for (auto& subject : subjects) {
        SCOPED_TRACE(subject.name);
        auto s = subject.make();
        const int64_t size = s->GetSize();
        // The cases below assume more than 20 bytes, so that seeks such as 12 from the start stay
        // inside the stream.
        ASSERT_GT(size, 20);
        struct Case {
            int64_t offset;
            uint16_t origin;
            int64_t from; // position before the seek
            int64_t expected;
        } cases[] = {
            {-10, soFromBeginning, 0, 0},   {size + 1, soFromBeginning, 0, size},
            {12, soFromBeginning, 3, 12},   {5, soFromCurrent, 10, 15},
            {-20, soFromCurrent, 10, 0},    {size, soFromCurrent, 10, size},
            {-1, soFromEnd, 0, size - 1},   {1, soFromEnd, 0, size},
            {-(size + 5), soFromEnd, 0, 0},
        };
        for (const auto& c : cases) {
            // Sets the starting position; each from value is below the size, so this seek is not
            // clamped.
            s->Seek(c.from, soFromBeginning);
            EXPECT_EQ(s->Seek(c.offset, c.origin), c.expected) << c.offset << " origin " << c.origin;
            EXPECT_EQ(s->GetPosition(), c.expected);
        }
        if (subject.unbuffered) {
            // Origin 3 is none of the three known origins.
            EXPECT_EQ(s->Seek(0, 3), -1) << "an unknown origin goes to the file itself";
        } else {
            EXPECT_THROW(s->Seek(0, 3), std::logic_error);
        }
        // Even seeks to the end and past it leave the size alone.
        EXPECT_EQ(s->GetSize(), size) << "seeking never changes the size";
    }
}

TEST(LargeStream, MemoryStreamGrowsInPagesAndReadsWhatIsThere) {
    TLargeMemoryStream m;
    EXPECT_EQ(m.Capacity(), 0);
    const auto data = RandomBytes(5000, 2);
    EXPECT_EQ(m.Write(data.data(), 5000), 5000);
    EXPECT_EQ(m.GetSize(), 5000);
    // Capacity grows in 4096-byte pages, so 5000 bytes take two pages.
    EXPECT_EQ(m.Capacity(), 8192);
    m.SetPosition(4990);
    uint8_t back[100];
    // Only the 10 bytes before the size can be read, and a second read gets 0.
    EXPECT_EQ(m.Read(back, 100), 10) << "only the bytes up to the size";
    EXPECT_TRUE(std::equal(back, back + 10, data.begin() + 4990));
    EXPECT_EQ(m.Read(back, 100), 0);
    // Writing past the size in the middle of a page grows it to the end of the write.
    m.SetPosition(4998);
    EXPECT_EQ(m.Write(data.data(), 10), 10);
    EXPECT_EQ(m.GetSize(), 5008);
    // Shrinking to 4096 frees the second page and pulls the position back from 5008.
    m.SetSize(4096);
    EXPECT_EQ(m.Capacity(), 4096);
    EXPECT_EQ(m.GetPosition(), 4096) << "the position follows a shrinking size";
    m.SetSize(1);
    // One byte still needs a whole page, so the capacity stays at 4096.
    EXPECT_EQ(m.Capacity(), 4096);
}

TEST(LargeStream, RaisingTransfersAndCopyFrom) {
    const auto data = RandomBytes(10000, 3);
    struct Case {
        int64_t count;
        size_t expected; // bytes copied; SIZE_MAX: raises
    } cases[] = {
        {-1, 10000}, {0, 0}, {1, 1}, {4096, 4096}, {4097, 4097}, {10000, 10000}, {10001, SIZE_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        TLargeMemoryStream source, target;
        Fill(source, data);
        if (c.expected == SIZE_MAX) {
            try {
                target.CopyFrom(source, c.count);
                ADD_FAILURE() << "copied past the end";
            } catch (const EReadError& e) {
                EXPECT_STREQ(e.what(), "Stream reading error");
            }
            continue;
        }
        target.CopyFrom(source, c.count);
        ASSERT_EQ(static_cast<size_t>(target.GetSize()), c.expected);
        EXPECT_TRUE(std::equal(target.Memory(), target.Memory() + c.expected, data.begin()));
    }
    BudgetStream full(10);
    try {
        // A budget of 10 takes only 10 of the 11 bytes, so WriteBuffer raises.
        full.WriteBuffer(data.data(), 11);
        ADD_FAILURE() << "short write passed";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream writing error");
    }
    full.SetBudget(0);
    // A zero-length transfer needs no room, so it does not raise even with a budget of 0.
    EXPECT_NO_THROW(full.WriteBuffer(data.data(), 0)) << "nothing asked, nothing missing";
    uint8_t b;
    EXPECT_NO_THROW(full.ReadBuffer(&b, 0));
}

TEST(LargeStream, FileStreamModesAndMessages) {
    ScratchDir dir;
    const std::string name = dir.File("modes.dat");
    test::WriteFileBytes(name, {1, 2, 3, 4});
    {
        TLargeFileStream s(name, 0, fmCreate);
        // The 4-byte file written just before is truncated when created.
        EXPECT_EQ(s.GetSize(), 0) << "creation truncates";
        EXPECT_EQ(s.Write("hello", 5), 5);
        s.SetPosition(1);
        char b[4] = {};
        EXPECT_EQ(s.Read(b, 4), 4);
        EXPECT_EQ(std::string(b, 4), "ello");
    }
    struct Case {
        uint16_t mode;
        bool canRead, canWrite;
    } cases[] = {
        {fmOpenRead | fmShareDenyNone, true, false},
        {fmOpenWrite | fmShareExclusive, false, true},
        {fmOpenReadWrite | fmShareDenyWrite, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        TLargeFileStream s(name, 0, c.mode);
        // The five bytes written above stay the file's size in every mode.
        EXPECT_EQ(s.GetSize(), 5);
        char b[5];
        // A mode without read access gives a short Read rather than an exception; Write behaves
        // the same way.
        EXPECT_EQ(s.Read(b, 5) == 5, c.canRead);
        s.SetPosition(0);
        EXPECT_EQ(s.Write("HELLO", 5) == 5, c.canWrite);
    }
    try {
        TLargeFileStream s(dir.File("missing.dat"), 0, fmOpenRead);
        ADD_FAILURE();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + dir.File("missing.dat") + " can not be opened.");
    }
    try {
        TLargeFileStream s(dir.File("no/such/folder.dat"), 0, fmCreate);
        ADD_FAILURE();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + dir.File("no/such/folder.dat") + " can not be created.");
    }
}

TEST(LargeStream, PlainFilePositionsBeyondFourGiB) {
    ScratchDir dir;
    TLargeFileStream s(dir.File("sparse.dat"), 0, fmCreate);
    // The write covers 4 GiB + 4094 to 4 GiB + 4097 and so crosses 4 GiB + 4096.
    const int64_t far = (int64_t{4} << 30) + 4096 - 2; // a write that straddles 4 GiB + 4 KiB
    // Unlike the clamping streams, a seek here goes past the end, and the write then extends the
    // file.
    EXPECT_EQ(s.Seek(far, soFromBeginning), far) << "the handle stream does not clamp";
    EXPECT_EQ(s.Write("abcd", 4), 4);
    EXPECT_EQ(s.GetSize(), far + 4);
    EXPECT_EQ(s.GetPosition(), far + 4);
    EXPECT_EQ(s.Seek(-4, soFromEnd), far);
    char b[4];
    s.ReadBuffer(b, 4);
    EXPECT_EQ(std::string(b, 4), "abcd");
    s.SetPosition(100);
    EXPECT_EQ(s.Read(b, 4), 4);
    // Bytes that were never written read back as zeros.
    EXPECT_EQ(std::string(b, 4), std::string(4, '\0')) << "the hole reads as zeros";
    // Everything above 4 GiB is also reachable through a range over the file.
    TLargeRangeStream range(&s, far - 10, 14);
    std::vector<uint8_t> tail(20);
    // The range starts 10 bytes before the data and ends with the file, so asking 20 gives 14.
    EXPECT_EQ(range.Read(tail.data(), 20), 14);
    EXPECT_EQ(std::string(tail.begin() + 10, tail.begin() + 14), "abcd");
}

TEST(LargeStream, FileStreamClassFollowsTheOption) {
    ModeGuard guard;
    DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    for (bool disable : {false, true}) {
        SCOPED_TRACE(disable);
        SetDisableOSFileCacheMode(disable);
        EXPECT_EQ(DisableOSFileCacheMode(), disable);
        const std::string name = dir.File(disable ? "u.dat" : "p.dat");
        {
            auto s = FileStreamClass()(name, 0, fmCreate);
            // The unbuffered class is chosen exactly when the OS cache is disabled.
            EXPECT_EQ(dynamic_cast<TLargeNoBufferingFileStream_NonOverlaped*>(s.get()) != nullptr, disable);
            s->WriteBuffer("12345", 5);
            s->Close();
        }
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        // After Close the file on disk holds the five bytes.
        EXPECT_EQ(st.st_size, 5);

        // Temporary files through the class reference: new only, and gone at once.
        const std::string temp = dir.File(disable ? "ut.dat" : "pt.dat");
        {
            auto t = CreateTemporaryFileStream(temp);
            EXPECT_EQ(dynamic_cast<TLargeNoBufferingFileStream_NonOverlaped*>(t.get()) != nullptr, disable);
            // The temporary file is already gone by name once created, yet it can still be written
            // and read through the stream.
            EXPECT_FALSE(platform::FileExists(temp));
            t->WriteBuffer("abc", 3);
            t->SetPosition(0);
            char b[3];
            t->ReadBuffer(b, 3);
            EXPECT_EQ(std::string(b, 3), "abc");
        }
        EXPECT_FALSE(platform::FileExists(temp));
        // Asking for a temporary file over an existing name raises EFCreateError, and the next
        // check shows the file keeps its five bytes.
        EXPECT_THROW(CreateTemporaryFileStream(name), EFCreateError) << "an existing file is never reused";
        EXPECT_EQ(test::ReadFileBytes(name).size(), 5u);
    }
}
