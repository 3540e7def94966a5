// Every SIMD set against the plain set, bit for bit, on random inputs, at the
// picture edges (buffers that end exactly where a kernel may read) and at the
// extremes of the value ranges.
#include "KernelTestUtil.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/QuantTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

using namespace korvane;
using korvane::test::Picture;
using korvane::test::RandomPicture;
using korvane::test::SimdSets;

namespace {

// A plain set and one SIMD set, filled the same way, with the SIMD set's name for SCOPED_TRACE.
struct Sets {
    TMPEGVideoEncodeFuncSet c, simd;
    const char* name;
};

// Builds one pair per SIMD set and refills the plain half every time. floatVariants goes to both
// halves, so both sides select the same variant.
std::vector<Sets> AllPairs(bool floatVariants = false) {
    std::vector<Sets> out;
    for (TKernelSet s : SimdSets()) {
        Sets p;
        FillFuncSetFor(p.c, TKernelSet::C, floatVariants);
        FillFuncSetFor(p.simd, s, floatVariants);
        p.name = KernelSetName(s);
        out.push_back(p);
    }
    return out;
}

// A copy of a region ending exactly at the last byte a kernel may read, so the
// sanitizer build reports any read beyond it.
struct ExactBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size;
    // Copies the first bytes bytes of the picture, so offsets from the start and the stride carry
    // over unchanged. Nothing lies past the copy for a kernel to read.
    ExactBuffer(const uint8_t* src, size_t bytes) : data(new uint8_t[bytes]), size(bytes) {
        std::memcpy(data.get(), src, bytes);
    }
};

// Bytes a 16-wide kernel touches from a block start: rows of lineStep lines,
// plus one byte right and one line below for the half-pel variants.
size_t Extent(int variant, int rows, int32_t step, int width = 16) {
    // Bit 2 of the variant adds one line and bit 1 adds one byte. For example, variant 3, 16 rows,
    // step s and width 16 give 16 * s + 17 bytes.
    return static_cast<size_t>((rows - 1 + ((variant & 2) ? 1 : 0)) * step + width + (variant & 1));
}

} // namespace

TEST(SimdMatch, SadFamiliesIncludingEdges) {
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(11);
        // Each value of extra gives a fresh pair of pictures with different seeds, so every kernel
        // runs on three layouts.
        for (int extra : {0, 16, 7}) {
            const Picture cur = RandomPicture(80, 64, 20 + extra, extra), ref = RandomPicture(80, 64, 30 + extra, extra);
            for (int n = 0; n < 300; ++n) {
                // The origins stay at most 62 across and 30 down. That leaves at least 17 columns
                // and 33 lines, enough for a half-pel read one byte right and for a field read at
                // twice the stride plus one field line below.
                const int x = rng() % (80 - 17), y = rng() % (64 - 33), rx = rng() % (80 - 17), ry = rng() % (64 - 33);
                for (int v = 0; v < 4; ++v) {
                    ASSERT_EQ(s.simd.SAD16x16[v](cur.At(x, y), ref.At(rx, ry), cur.stride),
                              s.c.SAD16x16[v](cur.At(x, y), ref.At(rx, ry), cur.stride));
                    ASSERT_EQ(s.simd.SADField16x8[v](cur.At(x, y), ref.At(rx, ry), cur.stride),
                              s.c.SADField16x8[v](cur.At(x, y), ref.At(rx, ry), cur.stride));
                }
                // The RGB SAD origins are kept within the first 32 columns of each row.
                ASSERT_EQ(s.simd.SADRGB16x16(cur.At(x % 32, y), ref.At(rx % 32, ry), cur.stride),
                          s.c.SADRGB16x16(cur.At(x % 32, y), ref.At(rx % 32, ry), cur.stride));
                // Each work block is a plain copy of the reference block with one byte XORed by
                // 0x5A, and that byte's position walks through all 256 as n advances.
                alignas(32) uint8_t work[256];
                s.c.CopyToWork16x16(work, ref.At(rx, ry), ref.stride);
                work[n % 256] ^= 0x5A;
                ASSERT_EQ(s.simd.SADWork16x16(cur.At(x, y), cur.stride, work),
                          s.c.SADWork16x16(cur.At(x, y), cur.stride, work));
            }
            // Bottom-right blocks in buffers that end exactly at the last readable byte.
            const int bx = 80 - 16, by = 64 - 16;
            for (int v = 0; v < 4; ++v)
                for (int field = 0; field < 2; ++field) {
                    const int rows = field ? 8 : 16;
                    const int32_t step = cur.stride * (field ? 2 : 1);
                    // The block is shifted left one byte for horizontal half-pel and up for
                    // vertical half-pel: one line in frame mode, or 2 + 1 lines in field mode. For
                    // example, frame variant 3 starts at (63, 47) and its last read lands on row
                    // 63, column 79, the final pixel.
                    const int x = bx - (v & 1), y = field ? by - 2 * ((v & 2) ? 1 : 0) - 1 : by - ((v & 2) ? 1 : 0);
                    const size_t start = static_cast<size_t>(y) * cur.stride + x;
                    // Only the reference side reads the extra half-pel byte and line, so the
                    // current block's copy is sized as variant 0.
                    ExactBuffer r(ref.bytes.data(), start + Extent(v, rows, step));
                    ExactBuffer c(cur.bytes.data(), start + Extent(0, rows, step));
                    auto f = field ? s.simd.SADField16x8[v] : s.simd.SAD16x16[v];
                    auto g = field ? s.c.SADField16x8[v] : s.c.SAD16x16[v];
                    ASSERT_EQ(f(c.data.get() + start, r.data.get() + start, cur.stride),
                              g(c.data.get() + start, r.data.get() + start, cur.stride))
                        << v << field;
                }
        }
        // Extremes: 0 against 255 everywhere, interpolated or not.
        Picture zero = RandomPicture(32, 32, 1), full = RandomPicture(32, 32, 2);
        // Both pictures are uniform, so each variant, interpolated or not, differs by 255 at every
        // pixel. That gives 256 * 255 = 65280 for the frame SAD and 128 * 255 = 32640 for the
        // field SAD.
        std::fill(zero.bytes.begin(), zero.bytes.end(), 0);
        std::fill(full.bytes.begin(), full.bytes.end(), 255);
        for (int v = 0; v < 4; ++v) {
            EXPECT_EQ(s.simd.SAD16x16[v](zero.At(0, 0), full.At(0, 0), 32), 256u * 255);
            EXPECT_EQ(s.simd.SADField16x8[v](full.At(0, 0), zero.At(0, 0), 32), 128u * 255);
        }
    }
}

TEST(SimdMatch, QuarterScaleKernels) {
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(12);
        std::vector<int16_t> q(40 * 12), cur(48);
        for (int n = 0; n < 200; ++n) {
            // The first five rounds alternate q between all 0 and all 4080 while cur takes the
            // opposite value. This gives the largest differences: 16 squares of 4080 already sum
            // to 266,342,400.
            for (auto& v : q) v = static_cast<int16_t>(n < 5 ? (n % 2) * 4080 : rng() % 4081);
            for (auto& v : cur) v = static_cast<int16_t>(n < 5 ? (1 - n % 2) * 4080 : rng() % 4081);
            // The offset (0 to 11) and the row step (12, 16 or 20) move the 4x4 window through q
            // with several alignments.
            const int off = rng() % 12, qs = 12 + (rng() % 3) * 4;
            int16_t a[16], b[16];
            s.c.QLoad4x4(a, q.data() + off, qs);
            s.simd.QLoad4x4(b, q.data() + off, qs);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
            ASSERT_EQ(s.simd.QSSD4x4(cur.data(), q.data() + off, qs), s.c.QSSD4x4(cur.data(), q.data() + off, qs));
            ASSERT_EQ(s.simd.QSSDRGB4x4(cur.data(), q.data() + off, qs),
                      s.c.QSSDRGB4x4(cur.data(), q.data() + off, qs));
        }
        const Picture p = RandomPicture(64, 32, 13);
        // Origins step by 3, so blocks start at unaligned columns. Sum4x2 gets twice the stride,
        // so it reads every other line.
        for (int x = 0; x < 40; x += 3) {
            ASSERT_EQ(s.simd.Sum4x4(p.At(x, 3), p.stride), s.c.Sum4x4(p.At(x, 3), p.stride));
            ASSERT_EQ(s.simd.Sum4x2(p.At(x, 3), 2 * p.stride), s.c.Sum4x2(p.At(x, 3), 2 * p.stride));
            int16_t a[3], b[3];
            s.c.SumRGB4x4(a, p.At(x, 5), p.stride);
            s.simd.SumRGB4x4(b, p.At(x, 5), p.stride);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a));
        }
    }
}

TEST(SimdMatch, MotionCompensationAndWorkBuffers) {
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(13);
        const Picture src = RandomPicture(64, 48, 14, 16);
        for (int n = 0; n < 200; ++n) {
            const int x = rng() % (64 - 17), y = rng() % (48 - 34), h = (n % 3 == 0) ? 16 : (n % 3 == 1 ? 8 : 4);
            const int32_t sstride = src.stride * ((n & 4) ? 2 : 1);
            for (int v = 0; v < 4; ++v)
                for (int wide = 0; wide < 2; ++wide)
                    for (int avg = 0; avg < 2; ++avg) {
                        alignas(32) uint8_t a[16 * 16], b[16 * 16];
                        // a and b get the same random bytes first, so the Avg entries average into
                        // equal prior contents and bytes below row h stay equal.
                        for (int i = 0; i < 256; ++i) a[i] = b[i] = static_cast<uint8_t>(rng());
                        auto pick = [&](const TMPEGVideoEncodeFuncSet& f) {
                            // wide selects the Luma entries and otherwise the Chroma ones; avg
                            // selects Avg over Put. Each is then indexed by the half-pel variant.
                            return avg ? (wide ? f.AvgLuma[v] : f.AvgChroma[v]) : (wide ? f.PutLuma[v] : f.PutChroma[v]);
                        };
                        pick(s.c)(a, 16, src.At(x, y), sstride, h);
                        pick(s.simd)(b, 16, src.At(x, y), sstride, h);
                        ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << v << wide << avg << h;
                    }
        }
        // Chroma block at the bottom-right edge of an exactly sized buffer.
        for (int v = 0; v < 4; ++v) {
            // The 8x8 chroma block at the bottom-right corner. For example, variant 3 starts at
            // (55, 39) and its last read lands on row 47, column 63.
            const int x = 64 - 8 - (v & 1), y = 48 - 8 - ((v & 2) ? 1 : 0);
            const size_t start = static_cast<size_t>(y) * src.stride + x;
            ExactBuffer r(src.bytes.data(), start + Extent(v, 8, src.stride, 8));
            uint8_t a[8 * 8], b[8 * 8];
            s.c.PutChroma[v](a, 8, r.data.get() + start, src.stride, 8);
            s.simd.PutChroma[v](b, 8, r.data.get() + start, src.stride, 8);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << v;
        }
        alignas(32) uint8_t w1[256], w2[256], o1[256], o2[256];
        s.simd.CopyToWork16x16(w1, src.At(3, 5), src.stride);
        s.c.CopyToWork16x16(w2, src.At(3, 5), src.stride);
        ASSERT_EQ(0, std::memcmp(w1, w2, 256));
        // The 16x8 copy reads every other line and fills only the second half of the work buffer.
        // The memcmp still covers all 256 bytes, so the first half must also stay equal.
        s.simd.CopyToWork16x8(w1 + 128, src.At(9, 2), 2 * src.stride);
        s.c.CopyToWork16x8(w2 + 128, src.At(9, 2), 2 * src.stride);
        ASSERT_EQ(0, std::memcmp(w1, w2, 256));
        // Averaging then takes w1 and a fresh random w2.
        for (int i = 0; i < 256; ++i) w2[i] = static_cast<uint8_t>(rng());
        s.c.AverageWork(o1, w1, w2);
        s.simd.AverageWork(o2, w1, w2);
        ASSERT_EQ(0, std::memcmp(o1, o2, 256));
    }
}

TEST(SimdMatch, StatisticsFetchAndStore) {
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(14);
        Picture a = RandomPicture(48, 40, 15), b = RandomPicture(48, 40, 16);
        std::fill(a.bytes.begin(), a.bytes.begin() + 48 * 8, 255); // an all-white band
        for (int n = 0; n < 200; ++n) {
            // Block origins keep x below 40 and y below 24, leaving 8 columns and 16 lines inside
            // the 48x40 pictures.
            const int x = rng() % 40, y = rng() % 24, px = rng() % 40, py = rng() % 24;
            int32_t r1[2], r2[2];
            s.c.BlockStats(a.At(x, y), a.stride, &r1[0], &r1[1]);
            s.simd.BlockStats(a.At(x, y), a.stride, &r2[0], &r2[1]);
            ASSERT_EQ(r1[0], r2[0]);
            ASSERT_EQ(r1[1], r2[1]);
            s.c.FieldBlockStats(a.At(x, y), a.stride, &r1[0], &r1[1]);
            s.simd.FieldBlockStats(a.At(x, y), a.stride, &r2[0], &r2[1]);
            ASSERT_EQ(r1[0], r2[0]);
            ASSERT_EQ(r1[1], r2[1]);
            s.c.ResidualStats(a.At(x, y), a.stride, b.At(px, py), b.stride, &r1[0], &r1[1]);
            s.simd.ResidualStats(a.At(x, y), a.stride, b.At(px, py), b.stride, &r2[0], &r2[1]);
            ASSERT_EQ(r1[0], r2[0]);
            ASSERT_EQ(r1[1], r2[1]);
            s.c.FieldResidualStats(a.At(x, y), a.stride, b.At(px, py), b.stride, &r1[0], &r1[1]);
            s.simd.FieldResidualStats(a.At(x, y), a.stride, b.At(px, py), b.stride, &r2[0], &r2[1]);
            ASSERT_EQ(r1[0], r2[0]);
            ASSERT_EQ(r1[1], r2[1]);

            // Fetch8x8 widens one picture's block to int16. FetchResidual8x8 takes it against a
            // block of the second picture.
            alignas(32) int16_t k1[64], k2[64];
            s.c.Fetch8x8(k1, a.At(x, y), a.stride);
            s.simd.Fetch8x8(k2, a.At(x, y), a.stride);
            ASSERT_EQ(0, std::memcmp(k1, k2, sizeof k1));
            s.c.FetchResidual8x8(k1, a.At(x, y), a.stride, b.At(px, py), b.stride);
            s.simd.FetchResidual8x8(k2, a.At(x, y), a.stride, b.At(px, py), b.stride);
            ASSERT_EQ(0, std::memcmp(k1, k2, sizeof k1));
            // Values lie in [-600, 599]. For n = 0 and n = 2 they are shifted by -30000 and
            // +30000, far outside the byte range, so both the store and the residual add must
            // saturate the same way.
            for (auto& k : k1) k = static_cast<int16_t>(static_cast<int>(rng() % 1200) - 600 + (n < 3 ? 30000 * (n - 1) : 0));
            uint8_t o1[8 * 8], o2[8 * 8];
            s.c.Store8x8(o1, 8, k1);
            s.simd.Store8x8(o2, 8, k1);
            ASSERT_EQ(0, std::memcmp(o1, o2, 64));
            s.c.AddResidual8x8(o1, 8, b.At(px, py), b.stride, k1);
            s.simd.AddResidual8x8(o2, 8, b.At(px, py), b.stride, k1);
            ASSERT_EQ(0, std::memcmp(o1, o2, 64));
            // The constant lies in [-1000, 999], which puts AddConst8x8 and Fill8x8 results past
            // both ends of the byte range.
            const int32_t constant = static_cast<int32_t>(rng() % 2000) - 1000;
            s.c.AddConst8x8(o1, 8, b.At(px, py), b.stride, constant);
            s.simd.AddConst8x8(o2, 8, b.At(px, py), b.stride, constant);
            ASSERT_EQ(0, std::memcmp(o1, o2, 64)) << constant;
            s.c.Fill8x8(o1, 8, constant);
            s.simd.Fill8x8(o2, 8, constant);
            ASSERT_EQ(0, std::memcmp(o1, o2, 64));
        }
    }
}

TEST(SimdMatch, QuantisersAndDequantisers) {
    for (bool floatVariants : {false, true})
        for (const Sets& s : AllPairs(floatVariants)) {
            SCOPED_TRACE(s.name);
            std::mt19937 rng(15);
            // The quantiser tables live on the heap and are rebuilt in place each round.
            auto tables = std::make_unique<TQuantizerTables>();
            for (int n = 0; n < 40; ++n) {
                uint8_t wi[64], wn[64];
                for (int k = 0; k < 64; ++k) {
                    // Round 0 uses the default intra matrix and flat 16 weights. Later rounds draw
                    // weights from 1 to 255, never 0.
                    wi[k] = static_cast<uint8_t>(n == 0 ? kDefaultIntraMatrix[k] : 1 + rng() % 255);
                    wn[k] = static_cast<uint8_t>(n == 0 ? 16 : 1 + rng() % 255);
                }
                // Odd rounds use the MPEG-2 mode, whose last argument runs through n % 4. The two
                // scale arguments each take one of 0, 0.25, 0.5, 0.75 or 1.0.
                const bool mpeg2 = n % 2;
                BuildQuantizerTables(*tables, wi, wn, (rng() % 5) / 4.0, (rng() % 5) / 4.0, mpeg2, mpeg2 ? n % 4 : 0);
                const TQuantizerTables& t = *tables;
                alignas(32) int16_t coef[4 * 64];
                for (int i = 0; i < 4 * 64; ++i)
                    coef[i] = static_cast<int16_t>(rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 4096) - 2048);
                ASSERT_EQ(SmallestIntraQuantValue(s.simd, t, coef, 4), SmallestIntraQuantValue(s.c, t, coef, 4));
                ASSERT_EQ(SmallestNonIntraQuantValue(s.simd, t, coef, 4), SmallestNonIntraQuantValue(s.c, t, coef, 4));
                // Every q from 1 to 31 runs on the same blocks. The SIMD levels go to l2 and the
                // plain levels to l1, so the order of the two calls does not matter.
                for (int q = 1; q < 32; ++q) {
                    alignas(32) int16_t l1[64], l2[64], r1[64], r2[64];
                    ASSERT_EQ(QuantizeIntraBlock(s.simd, t, q, l2, coef), QuantizeIntraBlock(s.c, t, q, l1, coef));
                    ASSERT_EQ(0, std::memcmp(l1, l2, sizeof l1)) << q;
                    // Levels within the legal range for the dequantisers.
                    for (int j = 0; j < 64; ++j) l1[j] = static_cast<int16_t>(std::clamp<int>(l1[j], -2047, 2047));
                    // Both dequantisers read the same clamped l1, so a difference can only come
                    // from the dequantisers themselves.
                    DequantizeIntraBlock(s.c, t, q, r1, l1);
                    DequantizeIntraBlock(s.simd, t, q, r2, l1);
                    ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << q;
                    ASSERT_EQ(QuantizeNonIntraBlock(s.simd, t, q, l2, coef + 64),
                              QuantizeNonIntraBlock(s.c, t, q, l1, coef + 64));
                    ASSERT_EQ(0, std::memcmp(l1, l2, sizeof l1)) << q;
                    for (int j = 0; j < 64; ++j) l1[j] = static_cast<int16_t>(std::clamp<int>(l1[j], -2047, 2047));
                    DequantizeNonIntraBlock(s.c, t, q, r1, l1);
                    DequantizeNonIntraBlock(s.simd, t, q, r2, l1);
                    ASSERT_EQ(0, std::memcmp(r1, r2, sizeof r1)) << q;
                    // The single-coefficient dequantisers take the first level and the first
                    // non-intra multiplier of the current q.
                    ASSERT_EQ(s.simd.DequantSingleMPEG1(l1[0], t.NonIntraMult[q][0]),
                              s.c.DequantSingleMPEG1(l1[0], t.NonIntraMult[q][0]));
                    ASSERT_EQ(s.simd.DequantSingleMPEG2(l1[0], t.NonIntraMult[q][0]),
                              s.c.DequantSingleMPEG2(l1[0], t.NonIntraMult[q][0]));
                }
            }
        }
}

TEST(SimdMatch, TransformsOnRealisticAndExtremeBlocks) {
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(16);
        for (int n = 0; n < 3000; ++n) {
            alignas(32) int16_t in[64], a[64], b[64];
            // Four input kinds cycle with n: pixel values, residuals, an alternating +255/-256
            // pattern, and random signs at those two limits.
            const int kind = n % 4;
            for (int i = 0; i < 64; ++i) {
                if (kind == 0) in[i] = static_cast<int16_t>(rng() % 256); // intra pixels
                else if (kind == 1) in[i] = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256); // residual
                else if (kind == 2) in[i] = static_cast<int16_t>((i % 2) ? 255 : -256); // extreme pattern
                else in[i] = static_cast<int16_t>(rng() % 2 ? 255 : -256);
            }
            s.c.FDCTInt(a, in);
            s.simd.FDCTInt(b, in);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
            s.c.FDCTFloat(a, in);
            s.simd.FDCTFloat(b, in);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
            // Inverse: the forward result, sparse large coefficients, and dense noise.
            alignas(32) int16_t coef[64];
            // The inverse transform gets the plain forward result, except for kind 2 and kind 3.
            // Kind 2 is cleared to four random large coefficients, which may share an index. Kind
            // 3 is filled densely with values in [-300, 300].
            s.c.FDCTInt(coef, in);
            if (kind == 2) {
                std::memset(coef, 0, sizeof coef);
                for (int k = 0; k < 4; ++k) coef[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
            } else if (kind == 3) {
                for (auto& c : coef) c = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
            }
            s.c.IDCT(a, coef);
            s.simd.IDCT(b, coef);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
            // In place.
            std::memcpy(b, coef, sizeof b);
            // Output and input are the same buffer, so the vector code must read all its input
            // before overwriting any of it.
            s.simd.IDCT(b, b);
            ASSERT_EQ(0, std::memcmp(a, b, sizeof a)) << n;
        }
    }
}

// The batched entries (plain and vector) against the plain single-block transform: every count up to a
// 4:4:4 macroblock (odd counts leave one block for the single-block path), blocks of
// different kinds side by side so a mix-up between the two blocks of a register
// shows, in place and into a separate buffer.
TEST(SimdMatch, BatchedIntegerForwardDct) {
    // Twelve blocks is the largest count tested.
    constexpr int kMax = 12;
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        std::mt19937 rng(17);
        for (int n = 0; n < 400; ++n) {
            alignas(32) int16_t in[kMax][64], expect[kMax][64], out[kMax][64], inPlace[kMax][64];
            for (int b = 0; b < kMax; ++b) {
                // Kind (n + 3b) % 5 makes neighbouring blocks differ in kind. Kind 2 is a
                // checkerboard, and kind 4 mixes -256 with 0.
                const int kind = static_cast<int>((n + b * 3) % 5);
                for (int i = 0; i < 64; ++i) {
                    if (kind == 0) in[b][i] = static_cast<int16_t>(rng() % 256);
                    else if (kind == 1) in[b][i] = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
                    else if (kind == 2) in[b][i] = static_cast<int16_t>(((i + i / 8) % 2) ? 255 : -256);
                    else if (kind == 3) in[b][i] = static_cast<int16_t>(rng() % 2 ? 255 : -256);
                    else in[b][i] = static_cast<int16_t>(rng() % 2 ? -256 : 0);
                }
                s.c.FDCTInt(expect[b], in[b]);
            }
            // count cycles from 1 to 12 as n advances.
            const int count = 1 + n % kMax;
            for (const TMPEGVideoEncodeFuncSet* fs : {&s.c, &s.simd}) {
                // Filling with 0x55 bytes makes every int16 0x5555, which stays as a marker in
                // each block past count.
                std::memset(out, 0x55, sizeof out);
                fs->FDCTIntBlocks(out[0], in[0], count);
                ASSERT_EQ(0, std::memcmp(expect, out, sizeof(int16_t) * 64 * count)) << n;
                for (int b = count; b < kMax; ++b)
                    for (int i = 0; i < 64; ++i)
                        ASSERT_EQ(0x5555, static_cast<uint16_t>(out[b][i])) << "wrote past " << count;
                std::memcpy(inPlace, in, sizeof in);
                // The in-place call runs on a copy of the input, so in stays intact for the next
                // entry under test.
                fs->FDCTIntBlocks(inPlace[0], inPlace[0], count);
                ASSERT_EQ(0, std::memcmp(expect, inPlace, sizeof(int16_t) * 64 * count)) << n;
            }
        }
    }
}

// Blocks whose signs follow one 2-D basis function (+255 where it is positive, −256
// elsewhere, and the negation): each drives the row-pass and column-pass sums of its
// frequency to their largest magnitude, where a 16-bit intermediate or a pack would
// overflow first. Both integer entries, six blocks per batched call, in place too.
TEST(SimdMatch, IntegerForwardDctAtBasisSignExtremes) {
    constexpr int kBlocks = 128;
    // There are 8 row frequencies, 8 column frequencies and 2 signs. For example, b = 37 gives u =
    // 2, k = 37 / 2 % 8 = 2 and flip = 1.
    alignas(32) static int16_t in[kBlocks][64], expect[kBlocks][64], out[kBlocks][64];
    const double pi = 3.14159265358979323846;
    // True where the basis cosine for sample n at frequency k is positive. For k = 0 it is always
    // true, so those blocks are flat across that axis.
    const auto positive = [pi](int n, int k) { return std::cos((2 * n + 1) * k * pi / 16.0) > 0; };
    for (int b = 0; b < kBlocks; ++b) {
        const int u = b / 16, k = b / 2 % 8;
        const bool flip = b % 2;
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c)
                in[b][r * 8 + c] = static_cast<int16_t>((positive(r, u) == positive(c, k)) != flip ? 255 : -256);
    }
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        for (int b = 0; b < kBlocks; ++b) s.c.FDCTInt(expect[b], in[b]);
        for (int b = 0; b < kBlocks; ++b) {
            alignas(32) int16_t one[64];
            s.simd.FDCTInt(one, in[b]);
            ASSERT_EQ(0, std::memcmp(expect[b], one, sizeof one)) << b;
        }
        // 128 = 21 * 6 + 2, so the loop covers blocks 0 to 125 and the tail call converts blocks
        // 126 and 127 with a count of 2.
        for (int b = 0; b + 6 <= kBlocks; b += 6) s.simd.FDCTIntBlocks(out[b], in[b], 6);
        s.simd.FDCTIntBlocks(out[kBlocks - kBlocks % 6], in[kBlocks - kBlocks % 6], kBlocks % 6);
        ASSERT_EQ(0, std::memcmp(expect, out, sizeof out));
        // The same batches again in place, on a fresh copy of the inputs.
        std::memcpy(out, in, sizeof out);
        for (int b = 0; b + 6 <= kBlocks; b += 6) s.simd.FDCTIntBlocks(out[b], out[b], 6);
        s.simd.FDCTIntBlocks(out[kBlocks - kBlocks % 6], out[kBlocks - kBlocks % 6], kBlocks % 6);
        ASSERT_EQ(0, std::memcmp(expect, out, sizeof out));
    }
}

// Dense dequantised blocks at the coefficient limits (2047 where a 2-D basis function
// is positive, −2048 elsewhere, and the negation) and dense random ones in the full
// range: the row results leave 16 bits and the 1/√2 products wrap, so any difference
// in how the vector code narrows or wraps shows here.
TEST(SimdMatch, InverseDctAtCoefficientLimits) {
    const double pi = 3.14159265358979323846;
    const auto positive = [pi](int n, int k) { return std::cos((2 * n + 1) * k * pi / 16.0) > 0; };
    // The generator is made once outside the set loop, so each SIMD set gets different random
    // blocks in the second half.
    std::mt19937 rng(23);
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        for (int b = 0; b < 256; ++b) {
            alignas(32) int16_t coef[64], a[64], c[64];
            for (int i = 0; i < 64; ++i) {
                if (b < 128) {
                    const int u = b / 16, k = b / 2 % 8;
                    // Same indexing as the forward test: b / 16 picks the row frequency, b / 2 % 8
                    // the column frequency, and b % 2 negates.
                    coef[i] = static_cast<int16_t>((positive(i / 8, u) == positive(i % 8, k)) != (b % 2) ? 2047 : -2048);
                } else {
                    coef[i] = static_cast<int16_t>(static_cast<int>(rng() % 4096) - 2048);
                }
            }
            s.c.IDCT(a, coef);
            s.simd.IDCT(c, coef);
            ASSERT_EQ(0, std::memcmp(a, c, sizeof a)) << b;
        }
    }
}

TEST(SimdMatch, ColourConvertersAndDistortion) {
    // The colour tables are static and built once from the default coefficients before any set
    // runs.
    static TMPEGVideoEncoder_ColorTables tables;
    BuildColorTables(kColorCoefficientsDefault, tables);
    for (const Sets& s : AllPairs()) {
        SCOPED_TRACE(s.name);
        const int w = 48, h = 32;
        // The source picture has w * 4 columns per row.
        const Picture src = RandomPicture(w * 4, h, 17);
        for (int f = 0; f < 4; ++f)
            for (int k = 0; k < 2; ++k)
                for (bool interlaced : {false, true}) {
                    // Luma is w by h with stride w. The chroma buffer holds two halves of w * h /
                    // 2 bytes each with stride w / 2. The output picture has w * 4 bytes per row.
                    std::vector<uint8_t> y1(w * h), y2(w * h), c1(w * h), c2(w * h), d1(w * 4 * h), d2(w * 4 * h);
                    s.c.ToYUV[f][k](src.At(0, 0), src.stride, w, h, interlaced, &tables, y1.data(), w, c1.data(),
                                    c1.data() + w * h / 2, w / 2);
                    s.simd.ToYUV[f][k](src.At(0, 0), src.stride, w, h, interlaced, &tables, y2.data(), w, c2.data(),
                                       c2.data() + w * h / 2, w / 2);
                    ASSERT_EQ(y1, y2);
                    ASSERT_EQ(c1, c2);
                    // Both inverse converters read the plain converter's planes, so a difference
                    // in the forward pass cannot carry into this comparison.
                    s.c.FromYUV[f][k](d1.data(), w * 4, w, h, interlaced, &tables, y1.data(), w, c1.data(),
                                      c1.data() + w * h / 2, w / 2);
                    s.simd.FromYUV[f][k](d2.data(), w * 4, w, h, interlaced, &tables, y1.data(), w, c1.data(),
                                         c1.data() + w * h / 2, w / 2);
                    ASSERT_EQ(d1, d2);
                }
        const Picture a = RandomPicture(64, 32, 18), b = RandomPicture(64, 32, 19);
        // The distortion of two random 64x32 pictures must match exactly between the plain and the
        // SIMD entry.
        EXPECT_EQ(s.c.Distortion(a.At(0, 0), b.At(0, 0), a.stride, 64, 32),
                  s.simd.Distortion(a.At(0, 0), b.At(0, 0), a.stride, 64, 32));
    }
}
