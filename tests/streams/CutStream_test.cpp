/*
 * Tests TLargeCutStream, a stream written as literal bytes and references to ranges of other
 * streams, kept as records in an unlinked file in the given folder and replayed when read. The
 * tests compare the replay with a byte vector built alongside, check the record bytes one by one,
 * and check that missing source bytes read as zeros. They also cover writing after reading and a
 * damaged stream index. RecordFd finds the record file through /proc/self/fd, because the file has
 * no name left on disk.
 */
#include "StreamTestHelpers.h"
#include "platform/PosixFile.h"
#include "streams/CutStream.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// A stream that has nothing to give.
class EmptySource : public TLargeRandomStream {
public:
    // Gives no bytes at all; Seek succeeds only for position 0 from the beginning and returns -1
    // otherwise, so a reference at offset 100 cannot be positioned.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override {
        return origin == soFromBeginning && offset == 0 ? 0 : -1;
    }
};

} // namespace

TEST(CutStream, ReplaysLiteralsAndReferencesInOrder) {
    ScratchDir dir;
    // Fixed seeds make the bytes repeatable; 300000 is well past the 16384-byte literal record
    // size, so long ranges are exercised.
    const auto a = RandomBytes(300000, 1);
    const auto b = RandomBytes(5000, 2);
    TLargeMemoryStream sa, sb;
    Fill(sa, a);
    Fill(sb, b);
    const auto lit = RandomBytes(40000, 3);

    std::vector<uint8_t> model;
    TLargeCutStream cut(dir.Path());
    EXPECT_EQ(cut.FileName().rfind(dir.Path() + "/cutstrm_", 0), 0u) << cut.FileName();
    EXPECT_FALSE(platform::FileExists(cut.FileName())) << "deleted on close: gone already";
    // Both lambdas write to the cut stream and append the same bytes to model, keeping model equal
    // to what a full read must return.
    auto literal = [&](size_t from, size_t n) {
        cut.WriteBuffer(lit.data() + from, static_cast<int32_t>(n));
        model.insert(model.end(), lit.begin() + from, lit.begin() + from + n);
    };
    auto reference = [&](TLargeMemoryStream& s, const std::vector<uint8_t>& src, int64_t at, int64_t n) {
        cut.AddReference(&s, at, n);
        if (n > 0) model.insert(model.end(), src.begin() + at, src.begin() + at + n);
    };
    literal(0, 10);
    reference(sa, a, 1000, 70000);
    // 71000 = 1000 + 70000, so this range starts where the last one on sa ended.
    reference(sa, a, 71000, 5); // extends the pending reference
    reference(sb, b, 0, 5000);
    // The n > 0 guard keeps model unchanged, matching a cut stream that adds nothing for empty or
    // negative lengths.
    reference(sa, a, 0, 0);  // nothing
    reference(sa, a, 0, -4); // nothing
    literal(10, 20000);      // two literal records
    reference(sa, a, 200000, 100000);
    literal(30000, 1);
    EXPECT_EQ(cut.GetSize(), static_cast<int64_t>(model.size()));
    EXPECT_EQ(cut.GetPosition(), 0) << "the first seek ends writing and rewinds";

    std::vector<uint8_t> back(model.size() + 10);
    // Asks for 10 bytes more than exist; the count returned must be exactly the stream's size.
    EXPECT_EQ(cut.Read(back.data(), static_cast<int32_t>(back.size())), static_cast<int32_t>(model.size()));
    back.resize(model.size());
    EXPECT_EQ(back, model);
    EXPECT_EQ(cut.Read(back.data(), 1), 0);

    // Forward and backward seeks land on the same bytes as the model.
    std::mt19937 rng(4);
    for (int i = 0; i < 200; ++i) {
        // The position runs up to model.size() inclusive, so seeks to the very end, which then
        // read 0 bytes, are covered too.
        const int64_t at = static_cast<int64_t>(rng() % (model.size() + 1));
        const int32_t n = static_cast<int32_t>(rng() % 30000);
        ASSERT_EQ(cut.Seek(at, soFromBeginning), at);
        std::vector<uint8_t> piece(static_cast<size_t>(n));
        const int32_t expected =
            static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(model.size()) - at));
        ASSERT_EQ(cut.Read(piece.data(), n), expected);
        ASSERT_TRUE(std::equal(piece.begin(), piece.begin() + expected, model.begin() + at)) << at;
    }
    // Once reading has started, both literal writes and new references raise EWriteError.
    EXPECT_THROW(cut.Write("x", 1), EWriteError);
    EXPECT_THROW(cut.AddReference(&sa, 0, 1), EWriteError);
}

namespace {

// The descriptor of a cut stream's record file, which is unlinked but still open.
int RecordFd(const TLargeCutStream& cut) {
    // On Linux each /proc/self/fd entry links to its file's path, and an unlinked file keeps its
    // old path with " (deleted)" appended, hence the prefix match.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target).rfind(cut.FileName(), 0) == 0) return fd;
    }
    return -1;
}

// The record file of a cut stream built by build.
std::vector<uint8_t> RecordBytes(const std::function<void(TLargeCutStream&)>& build, ScratchDir& dir) {
    TLargeCutStream cut(dir.Path());
    build(cut);
    // RecordFd is called after Close, so the record file is still open at that point; the bytes
    // read include the end record (type 3).
    cut.Close();
    std::vector<uint8_t> bytes;
    const int fd = RecordFd(cut);
    if (fd < 0) return bytes;
    bytes.resize(static_cast<size_t>(platform::FileSize(fd)));
    platform::ReadAt(fd, bytes.data(), static_cast<int32_t>(bytes.size()), 0);
    return bytes;
}

} // namespace

TEST(CutStream, RecordLayout) {
    ScratchDir dir;
    TLargeMemoryStream s1, s2;
    Fill(s1, RandomBytes(100, 1));
    Fill(s2, RandomBytes(100, 2));
    // 20 000 literal bytes make two records of 16 384 and 3 616.
    auto bytes = RecordBytes(
        [](TLargeCutStream& c) { c.WriteBuffer(std::vector<uint8_t>(20000, 0xAB).data(), 20000); }, dir);
    // That is 20007 bytes: each literal record is a type byte 1, a 2-byte little-endian length and
    // its data (at most 16384 bytes), and a single end byte 3 follows.
    ASSERT_EQ(bytes.size(), 3u + 16384 + 3 + 3616 + 1);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1] | bytes[2] << 8, 16384);
    EXPECT_EQ(bytes[3 + 16384], 1);
    EXPECT_EQ(bytes[4 + 16384] | bytes[5 + 16384] << 8, 3616);
    EXPECT_EQ(bytes.back(), 3);

    // Two contiguous references to one stream make one record; another stream gets
    // the next index.
    bytes = RecordBytes(
        [&](TLargeCutStream& c) {
            c.AddReference(&s1, 10, 20);
            c.AddReference(&s1, 30, 5);
            c.AddReference(&s2, 0, 7);
            c.AddReference(&s1, 0, 1);
        },
        dir);
    // A reference record is 21 bytes: type 2, an 8-byte length, a 4-byte stream index and an
    // 8-byte offset. The first record has length 25 = 20 + 5 merged, index 0 and offset 10.
    const uint8_t expected[] = {
        2, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, // s1 [10, 35)
        2, 7,  0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, // s2 [0, 7)
        2, 1,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, // s1 [0, 1)
        3,
    };
    EXPECT_EQ(bytes, std::vector<uint8_t>(std::begin(expected), std::end(expected)));
}

TEST(CutStream, MissingReferencedBytesReplayAsZeros) {
    ScratchDir dir;
    EmptySource empty;
    TLargeMemoryStream shortSource;
    Fill(shortSource, {1, 2, 3, 4, 5});
    TLargeCutStream cut(dir.Path());
    cut.WriteBuffer("[", 1);
    cut.AddReference(&empty, 0, 6);       // yields nothing
    // shortSource has 5 bytes, so offsets 3 and 4 give 4 and 5, and the 2 bytes asked for beyond
    // them read as zeros.
    cut.AddReference(&shortSource, 3, 4); // two bytes exist
    cut.AddReference(&empty, 100, 3);     // cannot be positioned
    cut.WriteBuffer("]", 1);
    std::vector<uint8_t> back(20, 0xEE);
    // 1 + 6 + 4 + 3 + 1 = 15 bytes; the 6 and the 3 from the empty source are zeros.
    EXPECT_EQ(cut.Read(back.data(), 20), 15);
    back.resize(15);
    EXPECT_EQ(back, (std::vector<uint8_t>{'[', 0, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0, 0, ']'}));
}

TEST(CutStream, WriteAfterReadRaises) {
    ScratchDir dir;
    TLargeCutStream cut(dir.Path());
    cut.WriteBuffer("abc", 3);
    char b;
    EXPECT_EQ(cut.Read(&b, 1), 1);
    try {
        cut.Write("d", 1);
        ADD_FAILURE();
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream writing error");
    }
    // The failed write raised without spoiling the records, so closing still works.
    EXPECT_NO_THROW(cut.Close()) << "the records themselves were fine";
}

TEST(CutStream, ABadStreamIndexEndsTheReplay) {
    ScratchDir dir;
    TLargeMemoryStream source;
    Fill(source, {9, 8, 7, 6});
    TLargeCutStream cut(dir.Path());
    cut.WriteBuffer("ab", 2);
    cut.AddReference(&source, 0, 4);
    cut.WriteBuffer("cd", 2);
    cut.Close();
    // The reference record follows the 5-byte literal record; its stream index sits
    // after the type byte and the 8-byte length.
    const int fd = RecordFd(cut);
    ASSERT_GE(fd, 0);
    const uint8_t bogus[4] = {1, 0, 0, 0}; // only stream 0 was ever handed in
    // 5 = type byte, 2-byte length and the 2 bytes "ab"; 9 = type byte and the 8-byte length.
    ASSERT_EQ(platform::WriteAt(fd, bogus, 4, 5 + 9), 4);
    std::vector<uint8_t> back(8, 0xEE);
    // Replay stops at the bad record, so neither the referenced bytes nor "cd" are delivered.
    EXPECT_EQ(cut.Read(back.data(), 8), 2) << "the data ends where the record goes bad";
    EXPECT_EQ(back[0], 'a');
    EXPECT_EQ(back[1], 'b');
}
