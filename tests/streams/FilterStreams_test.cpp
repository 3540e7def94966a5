/*
 * Tests three filter streams that sit on another stream: a range window that clamps reads and
 * writes to its bounds, a CD-XA extractor that exposes only the 2324 user-data bytes of each
 * 2352-byte sector, and a caching filter that moves data to its source in whole windows. The cache
 * is run through random operations and compared with a plain byte vector. A RecordingStream logs
 * the size of each transfer that reaches the source, and a BudgetStream makes write-backs fail.
 */
#include "StreamTestHelpers.h"
#include "streams/FilterStreams.h"

#include <gtest/gtest.h>
#include <random>

using namespace korvane;
using namespace korvane::test;

TEST(RangeStream, ClampsTransfersToTheWindow) {
    const auto data = RandomBytes(1000, 1);
    TLargeMemoryStream source;
    Fill(source, data);
    // Worked case: a window of 50+100 read from position 90 with 200 asked has 100 - 90 = 10 bytes
    // left, so Read returns 10. A 950+100 window over the 1000-byte source has only 50 source
    // bytes behind it.
    struct Case {
        int64_t start, length, position;
        int32_t ask, expected;
    } cases[] = {
        {50, 100, 90, 200, 10},                                               // the documented case
        {50, 100, 0, 100, 100}, {50, 100, 100, 1, 0}, {950, 100, 0, 100, 50}, // the source ends first
        {0, 0, 0, 10, 0},       {10, -5, 0, 10, 0}, // a negative length is an empty window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "+" << c.length << " at " << c.position);
        TLargeRangeStream range(&source, c.start, c.length);
        // The size is the window length clamped at zero and is not cut by the source's end, so the
        // 950+100 window still reports 100.
        EXPECT_EQ(range.GetSize(), std::max<int64_t>(0, c.length));
        range.SetPosition(c.position);
        std::vector<uint8_t> back(static_cast<size_t>(c.ask));
        ASSERT_EQ(range.Read(back.data(), c.ask), c.expected);
        // Only the bytes actually read are compared, against the source at start + position.
        EXPECT_TRUE(std::equal(back.begin(), back.begin() + c.expected, data.begin() + c.start + c.position));
        // The position advances by the bytes read, not by the amount asked.
        EXPECT_EQ(range.GetPosition(), c.position + c.expected);
    }
    // This window covers source bytes 100 to 109. From position 8 only two bytes fit, and source
    // byte 110 must keep its old value.
    TLargeRangeStream range(&source, 100, 10);
    range.SetPosition(8);
    EXPECT_EQ(range.Write("abcd", 4), 2) << "writes stop at the end of the window";
    EXPECT_EQ(source.Memory()[108], 'a');
    EXPECT_EQ(source.Memory()[109], 'b');
    EXPECT_EQ(source.Memory()[110], data[110]);
}

TEST(CDXAExtractDataStream, MapsUserDataOfEachSector) {
    // Each source byte tells where it came from, so any misplaced byte shows.
    std::vector<uint8_t> raw(2352 * 3 + 100);
    // Multiplying by 131 spreads the values inside a sector, and adding the sector number shifts
    // each sector, so the same offset in two sectors holds different bytes.
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<uint8_t>((i * 131 + i / 2352) & 0xFF);
    TLargeMemoryStream source;
    Fill(source, raw);
    TLargeCDXAExtractDataStream cdxa(&source);
    // Three whole sectors give 3 * 2324 data bytes, and the trailing 100 bytes form no sector.
    EXPECT_EQ(cdxa.GetSize(), 3 * 2324);

    // Data position p lies in sector p / 2324, at p % 2324 past that sector's 24-byte header. For
    // example p = 2324 maps to 2352 + 24 = 2376, and 10 bytes from p = 2320 take 4 bytes from 2344
    // on, then 6 from 2376.
    auto sourceOffset = [](int64_t p) { return (p / 2324) * 2352 + 24 + p % 2324; };
    struct Case {
        int64_t position;
        int32_t ask, expected;
    } cases[] = {
        {2324, 1, 1},            // the documented case: from source offset 2352 + 24
        {0, 2324 * 3, 2324 * 3}, // everything, across sector boundaries
        {2320, 10, 10},
        {3 * 2324 - 4, 100, 4}, // the partial fourth sector is not data
        {3 * 2324, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        cdxa.SetPosition(c.position);
        std::vector<uint8_t> back(static_cast<size_t>(c.ask));
        ASSERT_EQ(cdxa.Read(back.data(), c.ask), c.expected);
        for (int32_t i = 0; i < c.expected; ++i)
            ASSERT_EQ(back[i], raw[sourceOffset(c.position + i)]) << i;
    }
    EXPECT_EQ(sourceOffset(2324), 2352 + 24);
    cdxa.SetPosition(0);
    // The write is refused, and the next check shows that the source is left untouched.
    EXPECT_EQ(cdxa.Write("x", 1), 0) << "read-only";
    EXPECT_EQ(raw, Contents(source));
}

namespace {

// Random reads, writes and seeks through the cache and on a model; the source must
// hold the model's bytes after Close.
void CacheAgainstModel(uint32_t seed, size_t initial) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> model = RandomBytes(initial, seed * 7);
    RecordingStream source;
    Fill(source, model);
    source.writes.clear();
    // The source's write log was cleared after Fill, so it records only the cache's write-backs.
    TLargeCasheFilterStream cache(&source);
    int64_t position = 0;
    for (int op = 0; op < 400; ++op) {
        const uint32_t kind = rng() % 10;
        // One operation in three moves up to 200000 bytes, which is several windows' worth; the
        // others move at most 300.
        const int32_t n = static_cast<int32_t>(rng() % 3 == 0 ? 1 + rng() % 200000 : 1 + rng() % 300);
        if (kind < 4) {
            const auto bytes = RandomBytes(static_cast<size_t>(n), rng());
            ASSERT_EQ(cache.Write(bytes.data(), n), n);
            if (position + n > static_cast<int64_t>(model.size()))
                model.resize(static_cast<size_t>(position + n));
            std::copy(bytes.begin(), bytes.end(), model.begin() + position);
            position += n;
        } else if (kind < 8) {
            std::vector<uint8_t> back(static_cast<size_t>(n));
            // A read returns only what is left before the model's end: asking 300 at position 950
            // of a 1000-byte model gives 50.
            const int32_t expected =
                static_cast<int32_t>(std::min<int64_t>(n, static_cast<int64_t>(model.size()) - position));
            ASSERT_EQ(cache.Read(back.data(), n), expected) << "op " << op;
            ASSERT_TRUE(std::equal(back.begin(), back.begin() + expected, model.begin() + position))
                << "op " << op;
            position += expected;
        } else {
            // Targets run from 0 to the size inclusive, so a seek to exactly the end is covered.
            const int64_t target = static_cast<int64_t>(rng() % (model.size() + 1));
            ASSERT_EQ(cache.Seek(target, soFromBeginning), target);
            position = target;
        }
        // The size must also count bytes that are still held only in the cache.
        ASSERT_EQ(cache.GetSize(), static_cast<int64_t>(model.size())) << "op " << op;
    }
    cache.Close();
    EXPECT_EQ(Contents(source), model);
    // Each write-back is at most one window, and each fill asks the source for exactly one window.
    for (int32_t w : source.writes)
        EXPECT_LE(w, TLargeCasheFilterStream::kWindowSize);
    for (int32_t r : source.reads)
        EXPECT_EQ(r, TLargeCasheFilterStream::kWindowSize);
}

} // namespace

TEST(CasheFilterStream, RandomOperationsMatchAModel) {
    // The initial sizes are empty, smaller than one window, and several windows.
    CacheAgainstModel(1, 0);
    CacheAgainstModel(2, 1000);
    CacheAgainstModel(3, 300000);
}

TEST(CasheFilterStream, SmallTransfersBecomeWholeWindows) {
    RecordingStream source;
    TLargeCasheFilterStream cache(&source);
    const auto data = RandomBytes(200000, 4);
    for (size_t i = 0; i < data.size(); i += 100)
        cache.WriteBuffer(data.data() + i, 100);
    cache.Close();
    // 2000 writes of 100 bytes leave as three full windows of 65536 bytes, and Close writes the
    // remaining 200000 - 196608 = 3392 bytes.
    EXPECT_EQ(source.writes, (std::vector<int32_t>{65536, 65536, 65536, 200000 - 3 * 65536}));
    EXPECT_EQ(Contents(source), data);
    // Only the reading pass is counted, and its 2000 small reads need one fill per window.
    source.reads.clear();
    cache.SetPosition(0);
    std::vector<uint8_t> back(data.size());
    for (size_t i = 0; i < back.size(); i += 100)
        cache.ReadBuffer(back.data() + i, 100);
    EXPECT_EQ(back, data);
    EXPECT_EQ(source.reads.size(), 4u) << "four fills for four windows";
}

TEST(CasheFilterStream, FailedWriteBackIsReportedNotLost) {
    BudgetStream source(1000);
    {
        TLargeCasheFilterStream cache(&source);
        const auto data = RandomBytes(5000, 5);
        // A 1000-byte budget cannot take 5000 bytes, but the bytes sit in the window, so Write
        // reports all of them and the failure must surface at Close.
        EXPECT_EQ(cache.Write(data.data(), 5000), 5000) << "still in the window";
        try {
            cache.Close();
            ADD_FAILURE() << "a lost window went unreported";
        } catch (const EWriteError& e) {
            EXPECT_STREQ(e.what(), "Stream writing error");
        }
        // The failure sticks: the cache refuses further writes and a second Close raises again.
        EXPECT_EQ(cache.Write(data.data(), 10), 0) << "later writes fail too";
        EXPECT_THROW(cache.Close(), EWriteError);
    }
    // A window lost while writing on shows up as a short write.
    BudgetStream source2(70000);
    TLargeCasheFilterStream cache2(&source2);
    const auto big = RandomBytes(200000, 6);
    // The first 65536-byte window fits in the 70000-byte budget, so the second window's
    // write-back, made inside this call, fails and WriteBuffer raises.
    EXPECT_THROW(cache2.WriteBuffer(big.data(), 200000), EWriteError);
}
