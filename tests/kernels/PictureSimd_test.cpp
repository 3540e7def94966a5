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

std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng, bool extremes) {
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = extremes ? uint8_t((rng() & 1) ? 255 : 0) : uint8_t(rng());
    return v;
}

} // namespace

TEST(PictureKernels, CMedianIsTheMiddleOfFive) {
    TPictureKernels c;
    FillPictureKernels(c, TKernelSet::C);
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20000; ++trial) {
        uint8_t v[5];
        for (auto& b : v)
            b = uint8_t(rng() % 6 * 51); // many ties
        uint8_t out;
        const uint8_t avgAB = uint8_t((v[0] + v[1] + 1) >> 1);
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

TEST(SimdMatch, PictureKernelsMatchC) {
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TPictureKernels simd;
        FillPictureKernels(simd, set);
        ASSERT_NE(simd.Median5Spatial, plain.Median5Spatial);
        std::mt19937 rng(11);
        for (bool extremes : {false, true})
            for (int32_t pixels : {1, 5, 10, 11, 16, 21, 32, 33, 63, 64, 65, 240, 241}) {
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
                    fn2(inPlace.data(), u.data(), l.data(), inPlace.data(), b.data(), int32_t(n));
                    ASSERT_EQ(inPlace, o1) << which << " " << pixels;
                }
                std::vector<uint8_t> t1 = a, t2 = a;
                for (const uint8_t* p : {u.data(), (const uint8_t*)nullptr})
                    for (const uint8_t* q : {l.data(), (const uint8_t*)nullptr})
                        for (int32_t S : {10, 300, 1000}) {
                            plain.TemporalRow(t1.data(), p, q, pixels, S);
                            simd.TemporalRow(t2.data(), p, q, pixels, S);
                            ASSERT_EQ(t1, t2) << pixels << " " << S;
                        }
            }
    }
}
