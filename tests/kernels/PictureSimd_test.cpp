// The picture filters' SIMD kernels against their C twins, bit for bit, on random
// rows of every length around the vector widths, and the C median against a sort.
#include "KernelTestUtil.h"
#include "filters/kernels/PictureKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace korvane;
using korvane::test::SimdSets;

namespace {

// Fills n bytes from the shared generator; with extremes each byte is 0 or 255, picked by the
// generator's low bit, so the kernels meet saturating sums and differences. Because rng is passed
// by reference, each call advances one stream, and the data depend on the order of the calls.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng, bool extremes) {
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = extremes ? uint8_t((rng() & 1) ? 255 : 0) : uint8_t(rng());
    return v;
}

} // namespace

// Runs the C median kernels on a single byte and checks each against a sort of its five
// candidates. For the spatial median, the fifth candidate is the rounded mean of the first two
// inputs; for the temporal median, it is the rounded mean of the third and fourth.
TEST(PictureKernels, CMedianIsTheMiddleOfFive) {
    TPictureKernels c;
    FillPictureKernels(c, TKernelSet::C);
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20000; ++trial) {
        uint8_t v[5];
        for (auto& b : v)
            b = uint8_t(rng() % 6 * 51); // many ties
        uint8_t out;
        // The mean rounds halves up: 51 and 102 give (153 + 1) >> 1 = 77.
        const uint8_t avgAB = uint8_t((v[0] + v[1] + 1) >> 1);
        // A count of 1 makes the kernel produce exactly one output byte.
        c.Median5Spatial(&out, &v[0], &v[1], &v[2], &v[3], 1);
        uint8_t s[5] = {v[0], v[1], avgAB, v[2], v[3]};
        std::sort(s, s + 5);
        ASSERT_EQ(out, s[2]);
        const uint8_t avgCD = uint8_t((v[2] + v[3] + 1) >> 1);
        c.Median5Temporal(&out, &v[0], &v[1], &v[2], &v[3], 1);
        uint8_t t[5] = {v[0], v[1], v[2], v[3], avgCD};
        std::sort(t, t + 5);
        ASSERT_EQ(out, t[2]);
    }
}

// Checks each supported SIMD set against the C set on identical inputs. Lengths run from 1 to 241
// pixels so that both the vector loops and their tails are exercised.
TEST(SimdMatch, PictureKernelsMatchC) {
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TPictureKernels simd;
        FillPictureKernels(simd, set);
        // Without this check, a SIMD set that still pointed at the C kernels would pass by
        // comparing C with itself.
        ASSERT_NE(simd.Median5Spatial, plain.Median5Spatial);
        // The generator is reseeded for each set, so every SIMD set sees the same rows.
        std::mt19937 rng(11);
        for (bool extremes : {false, true})
            for (int32_t pixels : {1, 5, 10, 11, 16, 21, 32, 33, 63, 64, 65, 240, 241}) {
                // The median kernels take a byte count, three bytes per pixel; for example, 11
                // pixels give 33 bytes, which is not a multiple of any vector width.
                const size_t n = size_t(pixels) * 3;
                const auto u = RandomBytes(n, rng, extremes), l = RandomBytes(n, rng, extremes),
                           a = RandomBytes(n, rng, extremes), b = RandomBytes(n, rng, extremes);
                for (int which = 0; which < 2; ++which) {
                    auto fn1 = which ? plain.Median5Temporal : plain.Median5Spatial;
                    auto fn2 = which ? simd.Median5Temporal : simd.Median5Spatial;
                    std::vector<uint8_t> o1(n), o2(n);
                    fn1(o1.data(), u.data(), l.data(), a.data(), b.data(), int32_t(n));
                    fn2(o2.data(), u.data(), l.data(), a.data(), b.data(), int32_t(n));
                    ASSERT_EQ(o1, o2) << which << " " << pixels;
                    // In place over a candidate row, as the deinterlacer calls it.
                    std::vector<uint8_t> inPlace = a;
                    // The output aliases the third input. The result must still equal the C result
                    // written to a separate buffer, so no write may disturb a byte the kernel has
                    // yet to read.
                    fn2(inPlace.data(), u.data(), l.data(), inPlace.data(), b.data(), int32_t(n));
                    ASSERT_EQ(inPlace, o1) << which << " " << pixels;
                }
                // t1 and t2 are not reset inside the loops below. Each TemporalRow call therefore
                // filters the previous call's output, and any earlier divergence carries into
                // later asserts.
                std::vector<uint8_t> t1 = a, t2 = a;
                // Either neighbour row may be null, and both kernel sets must treat a missing row
                // the same way.
                for (const uint8_t* p : {u.data(), (const uint8_t*)nullptr})
                    for (const uint8_t* q : {l.data(), (const uint8_t*)nullptr})
                        for (int32_t S : {10, 300, 1000}) {
                            // TemporalRow takes a pixel count, whereas the buffers hold three
                            // bytes per pixel.
                            plain.TemporalRow(t1.data(), p, q, pixels, S);
                            simd.TemporalRow(t2.data(), p, q, pixels, S);
                            ASSERT_EQ(t1, t2) << pixels << " " << S;
                        }
            }
    }
}

namespace {

// Rows that mostly lie within the weights' reach of each other: a random base plus
// small offsets (random bytes alone would give every neighbour weight zero), with a
// few far-off bytes and the extremes mixed in.
std::vector<uint8_t> NearBytes(const std::vector<uint8_t>& base, std::mt19937& rng, int32_t spread) {
    // The output has the same length as base; every output byte is derived from the base byte at
    // the same position.
    std::vector<uint8_t> v(base.size());
    for (size_t i = 0; i < v.size(); ++i) {
        // pick is uniform in 0..63. A pick of 0 gives a random byte, 1 gives 0 and 2 gives 255,
        // each about 1 in 64 times; otherwise the base byte is kept.
        const uint32_t pick = rng() % 64;
        int32_t x = pick == 0 ? int32_t(rng() % 256) : pick == 1 ? 0 : pick == 2 ? 255 : base[i];
        // Adds an offset uniform in -spread..spread; with spread 9, rng() % 19 - 9 gives -9..9.
        x += int32_t(rng() % uint32_t(2 * spread + 1)) - spread;
        // Clamping piles the offsets near 0 and 255 onto the extremes.
        v[i] = uint8_t(std::clamp(x, 0, 255));
    }
    return v;
}

// Holds the C set and one SIMD set together, so each test can run both on the same data.
struct KernelPair {
    TPictureKernels plain, simd;
};

// Returns one entry per supported SIMD set. When none is supported, the result is empty and the
// loops over it run zero times.
std::vector<std::pair<TKernelSet, KernelPair>> Pairs() {
    std::vector<std::pair<TKernelSet, KernelPair>> out;
    for (TKernelSet set : SimdSets()) {
        KernelPair k;
        FillPictureKernels(k.plain, TKernelSet::C);
        FillPictureKernels(k.simd, set);
        out.push_back({set, k});
    }
    return out;
}

// Widths around every vector width and block of the loops, odd ones included.
const int32_t kWidths[] = {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 47, 48, 63, 64, 65, 97, 720, 721};

} // namespace

// SharpenRow must be replaced in every SIMD set. The other three kernels are checked only when
// SSE4.1 is present or the set is AVX2.
TEST(SimdMatch, ThreeBytePixelKernelsAreInstalled) {
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        TPictureKernels simd;
        FillPictureKernels(simd, set);
        EXPECT_NE(simd.SharpenRow, plain.SharpenRow) << KernelSetName(set);
        // With SSE2 but no SSE4.1, the SSE2 set may keep the C versions of these three kernels.
        if (HasSSE41() || set == TKernelSet::AVX2) {
            EXPECT_NE(simd.TemporalRow, plain.TemporalRow) << KernelSetName(set);
            EXPECT_NE(simd.SpatialRow, plain.SpatialRow) << KernelSetName(set);
            EXPECT_NE(simd.ToPlanes, plain.ToPlanes) << KernelSetName(set);
        }
    }
}

TEST(SimdMatch, TemporalRowOnNearPicturesMatchesC) {
    for (auto& [set, k] : Pairs()) {
        SCOPED_TRACE(KernelSetName(set));
        std::mt19937 rng(21);
        for (int32_t w : kWidths)
            for (int32_t spread : {2, 9, 20}) {
                // c is the centre row of w three-byte pixels; p and q are built to lie within
                // spread of it.
                const auto c = RandomBytes(size_t(w) * 3, rng, false);
                const auto p = NearBytes(c, rng, spread), q = NearBytes(c, rng, spread);
                for (bool hasP : {true, false})
                    for (bool hasQ : {true, false})
                        for (int32_t S : {10, 90, 500, 1000}) {
                            // Unlike the earlier test, each call starts from a fresh copy of the
                            // centre row.
                            auto a = c, b = c;
                            k.plain.TemporalRow(a.data(), hasP ? p.data() : nullptr,
                                                hasQ ? q.data() : nullptr, w, S);
                            k.simd.TemporalRow(b.data(), hasP ? p.data() : nullptr, hasQ ? q.data() : nullptr,
                                               w, S);
                            ASSERT_EQ(a, b) << w << " " << spread << " " << hasP << hasQ << " " << S;
                            // With a previous row, spread 9, the strongest S and at least 64
                            // pixels, the output must change. This catches both kernels leaving
                            // the row untouched, which they would otherwise agree on.
                            if (hasP && spread == 9 && S == 1000 && w >= 64) {
                                EXPECT_NE(a, c); // it did filter
                            }
                        }
            }
    }
}

TEST(SimdMatch, SpatialRowMatchesCOverWidthsRangesAndEdges) {
    for (auto& [set, k] : Pairs()) {
        SCOPED_TRACE(KernelSetName(set));
        std::mt19937 rng(5);
        for (int32_t w : kWidths) {
            // For example, w = 16 gives cs = 21. Each picture row is three planes of cs bytes, so
            // row y starts at y × cs × 3.
            const int32_t cs = w + 5; // planes not a multiple of the vector width apart
            const int32_t h = 21;
            // Only the size of base and its first byte are used below.
            std::vector<uint8_t> base = RandomBytes(size_t(cs) * 3 * h, rng, false);
            // Every byte lies near the one value base[0], so most neighbours fall within the
            // weights' reach.
            const auto planes = NearBytes(std::vector<uint8_t>(base.size(), base[0]), rng, 12);
            for (int32_t r : {1, 2, 3, 10})
                // 400 and 460 lie either side of where range 1 leaves 16-bit sums.
                for (int32_t S : {10, 200, 400, 460, 1000})
                    for (int32_t y : {0, 1, 10, 20}) {
                        // The window rows inside the picture, as the filter passes them.
                        std::vector<const uint8_t*> rows;
                        // The window is clipped to the picture. For y = 0 and r = 3 it holds rows
                        // 0..3; for y = 20 and r = 10 it holds rows 10..20. The row count is
                        // passed separately from r.
                        for (int32_t yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                            rows.push_back(&planes[size_t(yy) * cs * 3]);
                        const uint8_t* centre = &planes[size_t(y) * cs * 3];
                        // Outputs start filled with 7, so the bytes from w to cs in each plane
                        // must also come out equal in both buffers.
                        std::vector<uint8_t> a(size_t(cs) * 3, 7), b = a;
                        // The argument order is output, centre row, window rows, row count, width,
                        // plane stride, range and S.
                        k.plain.SpatialRow(a.data(), centre, rows.data(), int32_t(rows.size()), w, cs, r, S);
                        k.simd.SpatialRow(b.data(), centre, rows.data(), int32_t(rows.size()), w, cs, r, S);
                        ASSERT_EQ(a, b) << w << " r" << r << " S" << S << " y" << y;
                    }
        }
    }
}

// The largest sums a window can give: every neighbour of a pixel differs from it
// by the one channel difference d that maximises (S - d^2) x d, all in one
// direction, for weights either side of where the 16-bit sums stop being exact.
TEST(SimdMatch, SpatialRowMatchesCAtTheLargestNeighbourSums) {
    struct TCase {
        int32_t S, d, base;
    };
    // d maximises (S - d²) × d for its S. For S = 480, d = 12 gives 336 × 12 = 4032, d = 13 gives
    // 311 × 13 = 4043 and d = 14 gives 284 × 14 = 3976.
    const TCase cases[] = {{480, 13, 100}, {480, 13, 200}, {490, 13, 100}, {1000, 18, 30}, {200, 8, 250}};
    for (auto& [set, k] : Pairs()) {
        SCOPED_TRACE(KernelSetName(set));
        for (const TCase& t : cases)
            for (int32_t channel = 0; channel < 3; ++channel) {
                const int32_t w = 77, cs = 80, h = 3;
                std::vector<uint8_t> planes(size_t(cs) * 3 * h, uint8_t(t.base));
                // Bases above 128 step down, so base ± d stays in a byte; for example, 250 - 8 =
                // 242.
                const int32_t sign = t.base > 128 ? -1 : 1;
                // In the chosen channel, every pixel except the even pixels of the middle row is
                // set to base ± d; the other two channels stay at base.
                for (int32_t y = 0; y < h; ++y)
                    for (int32_t x = 0; x < w; ++x)
                        if (x % 2 != 0 || y != 1)
                            planes[size_t(y) * cs * 3 + size_t(channel) * cs + x] =
                                uint8_t(t.base + sign * t.d);
                // With range 1 and centre row 1, pixel 40 of the middle row stays at base. All
                // eight of its neighbours (x 39..41 in rows 0 and 2, and x 39 and 41 in row 1)
                // differ by d.
                const uint8_t* rows[3] = {&planes[0], &planes[size_t(cs) * 3], &planes[size_t(cs) * 6]};
                std::vector<uint8_t> a(size_t(cs) * 3, 7), b = a;
                k.plain.SpatialRow(a.data(), rows[1], rows, 3, w, cs, 1, t.S);
                k.simd.SpatialRow(b.data(), rows[1], rows, 3, w, cs, 1, t.S);
                ASSERT_EQ(a, b) << t.S << " " << channel;
                // An even pixel of the middle row: itself 2S, its eight neighbours S - d^2 each.
                const int32_t wn = t.S - t.d * t.d;
                const int32_t expected =
                    (2 * t.S * t.base + 8 * wn * (t.base + sign * t.d)) / (2 * t.S + 8 * wn);
                // The output uses the same planar layout, with the chosen channel's plane at
                // channel × cs.
                EXPECT_EQ(int32_t(a[size_t(channel) * cs + 40]), expected) << t.S;
            }
    }
}

TEST(SimdMatch, SharpenRowMatchesCInPlaceAndAgainstAnotherRow) {
    for (auto& [set, k] : Pairs()) {
        SCOPED_TRACE(KernelSetName(set));
        std::mt19937 rng(8);
        for (int32_t w : kWidths)
            for (int32_t s : {-128, -37, 1, 64, 127}) {
                // Odd widths use 0/255 rows to reach the saturating paths.
                const auto row = RandomBytes(size_t(w) * 3, rng, (w & 1) != 0);
                const auto up = RandomBytes(size_t(w) * 3, rng, false);
                auto a = up, b = up; // vertical: against the row above
                // The count is in bytes, three per pixel.
                k.plain.SharpenRow(a.data(), row.data(), w * 3, s);
                k.simd.SharpenRow(b.data(), row.data(), w * 3, s);
                ASSERT_EQ(a, b) << w << " " << s;
                // The horizontal case needs three pixels. The destination starts one pixel into
                // the same buffer it reads, so the two kernels must agree even though the ranges
                // overlap. For w = 3 the call covers exactly one pixel.
                if (w < 3) continue;
                a = row, b = row; // horizontal: each pixel against its left neighbour
                k.plain.SharpenRow(a.data() + 3, a.data(), 3 * (w - 2), s);
                k.simd.SharpenRow(b.data() + 3, b.data(), 3 * (w - 2), s);
                ASSERT_EQ(a, b) << w << " " << s;
            }
    }
}

TEST(SimdMatch, PlanesRoundTripMatchesC) {
    for (auto& [set, k] : Pairs()) {
        SCOPED_TRACE(KernelSetName(set));
        std::mt19937 rng(9);
        for (int32_t w : kWidths) {
            // Three spare bytes per plane, which pa and pb both leave at 0 unless a kernel writes
            // them.
            const int32_t cs = w + 3;
            const auto bgr = RandomBytes(size_t(w) * 3, rng, false);
            std::vector<uint8_t> pa(size_t(cs) * 3, 0), pb = pa;
            // Splits w interleaved three-byte pixels into three planes, each cs bytes apart.
            k.plain.ToPlanes(pa.data(), bgr.data(), w, cs);
            k.simd.ToPlanes(pb.data(), bgr.data(), w, cs);
            ASSERT_EQ(pa, pb) << w;
            // The last byte of the interleaved row is the third byte of the last pixel, and it
            // lands in plane 2.
            EXPECT_EQ(pa[size_t(cs) * 2 + w - 1], bgr[size_t(w) * 3 - 1]); // R of the last pixel
            std::vector<uint8_t> back(bgr.size(), 0);
            // Only the SIMD FromPlanes is run here, and it must reproduce the original bytes
            // exactly.
            k.simd.FromPlanes(back.data(), pb.data(), w, cs);
            ASSERT_EQ(back, bgr) << w;
        }
    }
}
