/*
 * Tests the bit writer and reader, which pack values most significant bit first, against an
 * independent model that keeps one bool per bit. The cases cover hand-checked byte patterns, the
 * writer's 32784-byte output block, counting with no target, and write failures raised as
 * EWriteError. They also check random round trips, zeros read past the end of the data, peeks
 * across word and buffer boundaries, and the start-code search.
 */
#include "StreamTestHelpers.h"
#include "streams/LargeBitStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <unistd.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// Independent model: one bool per bit, most significant bit first.
struct BitOracle {
    std::vector<bool> bits;
    // Appends the low n bits of value, highest first, so Put(5, 3) adds 1, 0, 1.
    void Put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((value >> i) & 1);
    }
    // Bytes of the bits padded with zeros to a whole byte.
    std::vector<uint8_t> Bytes() const {
        // The size rounds up to whole bytes, so 9 bits need 2 bytes.
        std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        return out;
    }
};

// Reads n bits starting at a bit offset. Bits past the last byte count as zero, which matches the
// reader's padding, so BitsAt({0xAB}, 4, 8) is 0xB0.
uint32_t BitsAt(const std::vector<uint8_t>& bytes, int64_t bit, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int64_t at = bit + i;
        const bool b = at / 8 < static_cast<int64_t>(bytes.size()) && ((bytes[at / 8] >> (7 - at % 8)) & 1);
        v = (v << 1) | (b ? 1u : 0u);
    }
    return v;
}

std::vector<uint8_t> WriteAll(const std::function<void(TLargeBitStreamWriter&)>& put) {
    TLargeMemoryStream out;
    TLargeBitStreamWriter w(&out);
    put(w);
    // Flush pads the last partial byte and writes it, so Contents sees every bit.
    w.Flush();
    return Contents(out);
}

} // namespace

TEST(BitWriter, DocumentedCases) {
    struct Case {
        std::string label;
        std::function<void(TLargeBitStreamWriter&)> put;
        std::vector<uint8_t> bytes;
        int64_t totalBits;
    } cases[] = {
        {"sequence header start code", [](auto& w) { w.PutBits(0x1B3, 32); }, {0x00, 0x00, 0x01, 0xB3}, 32},
        {"one bit is padded to a byte", [](auto& w) { w.PutBits(1, 1); }, {0x80}, 8},
        {"only the low n bits count", [](auto& w) { w.PutBits(0xFFFFFFFF, 4); }, {0xF0}, 8},
        {"nothing put, nothing written", [](auto&) {}, {}, 0},
        {"zero and negative widths put nothing",
         [](auto& w) {
             // Neither call emits anything; a width of 0 or less is a no-op.
             w.PutBits(0xFF, 0);
             w.PutBits(0xFF, -3);
         },
         {},
         0},
        {"stuffing of 0 or less does nothing",
         [](auto& w) {
             w.PutBits(5, 3);
             w.PutZeroStuffing(0);
             w.PutZeroStuffing(-5);
         },
         {0xA0},
         8},
        {"stuffing after 3 bits pads 5, then 40 zero bits",
         [](auto& w) {
             // 111 is padded with five zeros to 0xE0, then 40 zero bits add five whole bytes, 48
             // bits in all. In the next case 70 bits round up to 9 bytes.
             w.PutBits(7, 3);
             w.PutZeroStuffing(40);
         },
         {0xE0, 0, 0, 0, 0, 0},
         48},
        {"stuffing of 70 bits ends on a byte boundary", [](auto& w) { w.PutZeroStuffing(70); },
         std::vector<uint8_t>(9, 0), 72},
        {"align on a boundary adds nothing",
         [](auto& w) {
             w.PutBits(0xAB, 8);
             w.AlignToByte();
         },
         {0xAB},
         8},
        {"align mid-byte",
         [](auto& w) {
             // 101 is padded to 0xA0, and 1100 then starts a fresh byte, 0xC0.
             w.PutBits(0x5, 3);
             w.AlignToByte();
             w.PutBits(0xC, 4);
         },
         {0xA0, 0xC0},
         16},
        {"flush in the middle aligns",
         [](auto& w) {
             // Flush pads the single 1 to 0x80, and the next bits start a new byte.
             w.PutBits(1, 1);
             w.Flush();
             w.PutBits(3, 2);
         },
         {0x80, 0xC0},
         16},
        {"32-bit values across the word boundary",
         [](auto& w) {
             // The bit string 111, then DEADBEEF, then 11111 regroups into bytes as 11111011 =
             // 0xFB, 11010101 = 0xD5, 10110111 = 0xB7, 11011101 = 0xDD and 11111111 = 0xFF.
             w.PutBits(0x7, 3);
             w.PutBits(0xDEADBEEF, 32);
             w.PutBits(0x1F, 5);
         },
         {0xFB, 0xD5, 0xB7, 0xDD, 0xFF},
         40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TLargeMemoryStream out;
        TLargeBitStreamWriter w(&out);
        c.put(w);
        w.Flush();
        EXPECT_EQ(Contents(out), c.bytes);
        // After Flush the total includes the padding bits, so one bit put counts as 8.
        EXPECT_EQ(w.TotalBits(), c.totalBits);
    }
}

TEST(BitWriter, FullBufferGoesOutAsOneBlock) {
    RecordingStream out;
    TLargeBitStreamWriter w(&out);
    // 8196 words of 4 bytes make 32784 bytes, one full buffer.
    for (int i = 0; i < 8196; ++i)
        w.PutBits(static_cast<uint32_t>(i), 32);
    // The full buffer goes out while the data is still being put, in one write.
    EXPECT_EQ(out.writes, std::vector<int32_t>{32784}) << "before any Flush";
    w.PutBits(1, 1);
    w.Flush();
    EXPECT_EQ(out.writes, (std::vector<int32_t>{32784, 1}));
    EXPECT_EQ(out.GetSize(), 32785);
    // Word 8195 ends the first block, and its low byte sits last, at offset 4 * 8195 + 3.
    EXPECT_EQ(out.Memory()[4 * 8195 + 3], 8195 & 0xFF);
}

TEST(BitWriter, MarkedCountsAndANullTarget) {
    TLargeBitStreamWriter counter(nullptr);
    TLargeMemoryStream out;
    TLargeBitStreamWriter real(&out);
    std::mt19937 rng(5);
    int64_t total = 0;
    for (int picture = 0; picture < 20; ++picture) {
        // MarkBitCount restarts BitCount for each picture, while TotalBits keeps the running sum.
        counter.MarkBitCount();
        real.MarkBitCount();
        int32_t bits = 0;
        for (int i = 0; i < 3000; ++i) {
            const int n = 1 + static_cast<int>(rng() % 32);
            // The two writers get different random values but the same widths, so their counts
            // must match.
            counter.PutBits(rng(), n);
            real.PutBits(rng(), n);
            bits += n;
        }
        EXPECT_EQ(counter.BitCount, bits);
        EXPECT_EQ(real.BitCount, bits);
        total += bits;
        EXPECT_EQ(counter.TotalBits(), total);
    }
    counter.Flush();
    real.Flush();
    EXPECT_EQ(counter.TotalBits(), real.TotalBits());
    // After Flush the byte size times 8 equals the total, padding included.
    EXPECT_EQ(out.GetSize() * 8, real.TotalBits());
    EXPECT_EQ(counter.Target(), nullptr);
}

TEST(BitWriter, ShortWriteRaises) {
    BudgetStream out(100);
    TLargeBitStreamWriter w(&out);
    w.PutBits(0xFFFF, 16);
    // Once the budget drops to 1, the two buffered bytes cannot all be written, so Flush must
    // raise.
    out.SetBudget(1);
    EXPECT_THROW(w.Flush(), EWriteError);

    // A disk that fills up while a full buffer goes out.
    test::DiskDir dir;
    ASSERT_TRUE(dir.Ok());
    TLargeFileStream file(dir.File("bits.dat"), 0, fmCreate);
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // The file's descriptor is replaced by /dev/full, where every write fails for lack of space.
    // The full buffer then has to go out inside PutBits and raise there.
    ASSERT_GE(::dup2(full, file.Handle()), 0);
    ::close(full);
    TLargeBitStreamWriter w2(&file);
    try {
        for (int i = 0; i < 8196; ++i)
            w2.PutBits(0, 32);
        ADD_FAILURE() << "a full buffer was dropped silently";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream writing error");
    }
}

// Random widths 1..32 (and some 0) written and read back against the bit model,
// over several reader fills and writer buffers.
TEST(BitStream, RandomSequencesMatchABitByBitModel) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::vector<std::pair<uint32_t, int>> puts;
        BitOracle oracle;
        // About 100 000 bytes: three reader buffers and a bit.
        while (oracle.bits.size() < 800000 + seed * 8 * 1000 + seed) {
            // Widths run from 0 to 32; width 0 is put to the writer but adds nothing to the model.
            const int n = static_cast<int>(rng() % 33);
            const uint32_t value = rng();
            puts.emplace_back(value, n);
            // 1u << 32 is undefined, so width 32 uses a full mask.
            if (n > 0) oracle.Put(value & (n == 32 ? 0xFFFFFFFFu : (1u << n) - 1), n);
        }
        const auto bytes = WriteAll([&](TLargeBitStreamWriter& w) {
            for (auto [v, n] : puts)
                w.PutBits(v, n);
        });
        ASSERT_EQ(bytes, oracle.Bytes());

        TLargeMemoryStream in;
        Fill(in, bytes);
        TLargeBitStreamReader r(&in);
        int64_t bit = 0;
        for (auto [v, n] : puts) {
            if (n == 0) continue;
            // The peek consumes nothing and must show the next 32 bits, with zeros past the data.
            ASSERT_EQ(r.PeekBits(32), BitsAt(bytes, bit, 32)) << "at bit " << bit;
            ASSERT_EQ(r.GetBits(n), BitsAt(bytes, bit, n)) << "at bit " << bit;
            bit += n;
            ASSERT_EQ(r.ConsumedBits(), bit);
            // EndOfStream stays false while data is still being read.
            ASSERT_FALSE(r.EndOfStream);
        }
    }
}

TEST(BitReader, DocumentedCases) {
    TLargeMemoryStream in;
    // 5 bytes fill two 32-bit words, 64 bits with padding.
    Fill(in, {0x00, 0x00, 0x01, 0xB3, 0xFF});
    TLargeBitStreamReader r(&in);
    EXPECT_FALSE(r.EndOfStream);
    EXPECT_EQ(r.GetBits(32), 0x000001B3u);
    EXPECT_EQ(r.GetBits(8), 0xFFu);
    // Bits 40 to 47 are the zero padding of the second word.
    EXPECT_EQ(r.GetBits(8), 0u) << "zero padding of the last word";
    EXPECT_FALSE(r.EndOfStream);
    // 48 + 16 = 64 bits consume both words, and only then does EndOfStream rise.
    r.SkipBits(16);
    EXPECT_TRUE(r.EndOfStream) << "rises once the last word is consumed";
    EXPECT_EQ(r.PeekBits(32), 0u);
    EXPECT_EQ(r.ConsumedBits(), 64);

    TLargeMemoryStream empty;
    TLargeBitStreamReader e(&empty);
    // With no data the flag is up at once, and every read yields zeros.
    EXPECT_TRUE(e.EndOfStream);
    EXPECT_EQ(e.PeekBits(1), 0u);
    EXPECT_EQ(e.GetBits(32), 0u);
}

TEST(BitReader, LookAheadPastTheDataReadsZero) {
    // Data that ends on a word boundary, a byte into a word and mid-word, with the
    // stream's memory beyond the data full of ones.
    for (int length : {4, 5, 7, 8, 32784, 32785, 32784 * 2 - 4}) {
        SCOPED_TRACE(length);
        TLargeMemoryStream in;
        std::vector<uint8_t> data(static_cast<size_t>(length) + 64, 0xFF);
        Fill(in, data);
        // Shrinking the size leaves 0xFF bytes after the data, so a reader that looked past the
        // size would see ones, not the expected zeros.
        in.SetSize(length); // the bytes past the size stay 0xFF in memory
        TLargeBitStreamReader r(&in);
        const int64_t dataBits = int64_t{length} * 8;
        // The data rounds up to whole words, so 5 bytes give 40 data bits and 64 word bits.
        const int64_t wordBits = (dataBits + 31) / 32 * 32;
        int64_t bit = 0;
        // Whole words are skipped until the end is near, then the loop steps a byte at a time
        // through the padding.
        while (bit + 32 < dataBits - 16) {
            r.SkipBits(32);
            bit += 32;
        }
        while (bit < wordBits) {
            const uint32_t expected =
                BitsAt(std::vector<uint8_t>(data.begin(), data.begin() + length), bit, 32);
            ASSERT_EQ(r.PeekBits(32), expected) << "at bit " << bit;
            ASSERT_FALSE(r.EndOfStream);
            r.SkipBits(8);
            bit += 8;
        }
        EXPECT_TRUE(r.EndOfStream);
    }
}

TEST(BitReader, PeekAcrossWordAndBufferBoundaries) {
    const auto bytes = RandomBytes(32784 * 3 + 17, 7);
    TLargeMemoryStream in;
    Fill(in, bytes);
    // Around the end of the first buffer (words 8194, 8195 and the carried word) and of
    // the second fill, which holds 8195 new words after the carried one.
    const int64_t firstEnd = 8195 * 32;
    const int64_t secondEnd = firstEnd + 8195 * 32;
    for (int64_t start : {int64_t{0}, firstEnd - 96, secondEnd - 96}) {
        for (int64_t bit = start; bit < start + 160; ++bit) {
            // Each new reader needs the source back at byte 0.
            in.SetPosition(0);
            TLargeBitStreamReader r(&in);
            for (int64_t skipped = 0; skipped < bit;) {
                // Skips go in steps of at most 32 bits.
                const int step = static_cast<int>(std::min<int64_t>(32, bit - skipped));
                r.SkipBits(step);
                skipped += step;
            }
            for (int n : {1, 7, 31, 32})
                ASSERT_EQ(r.PeekBits(n), BitsAt(bytes, bit, n)) << "bit " << bit << " n " << n;
        }
    }
}

TEST(BitReader, AlignmentAndStartCodes) {
    TLargeMemoryStream in;
    // The bytes are a non-code byte, then 00 00 01 B3, then 0x12, then 00 00 01 00, then 0x77.
    Fill(in, {0xA5, 0x00, 0x00, 0x01, 0xB3, 0x12, 0x00, 0x00, 0x01, 0x00, 0x77});
    TLargeBitStreamReader r(&in);
    r.SkipBits(3);
    r.AlignToByte();
    EXPECT_EQ(r.ConsumedBits(), 8);
    r.AlignToByte();
    EXPECT_EQ(r.ConsumedBits(), 8) << "already aligned";
    // The search returns the whole 32-bit code and leaves the reader just past it.
    EXPECT_EQ(r.NextStartCode(), 0x000001B3u);
    r.SkipBits(1);
    // After an unaligned one-bit skip the search still finds the next code, and GetBits(8) then
    // yields the byte that follows it.
    EXPECT_EQ(r.NextStartCode(), 0x00000100u);
    EXPECT_EQ(r.GetBits(8), 0x77u);
    // With no code left the search returns 0 and reaches the end of the data.
    EXPECT_EQ(r.NextStartCode(), 0u) << "none left";
    EXPECT_TRUE(r.EndOfStream);
}
