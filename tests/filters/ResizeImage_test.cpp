// The resampler: weight tables, constant pictures, the direct resamplers' steps,
// both pixel formats and sharing the process-wide instance between threads.
#include "FilterTestSupport.h"
#include "filters/ResizeImage.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::test;

namespace {

// Owns a zero-filled pixel block whose rows carry `pad` extra bytes past `w * bpp`. A resampler
// that steps rows by the pixel width instead of the stride reads and writes the wrong bytes and
// fails the comparisons below.
struct Buffer {
    int32_t bpp, w, h, stride;
    std::vector<uint8_t> bytes;
    Buffer(int32_t bpp_, int32_t w_, int32_t h_, int32_t pad = 5)
        : bpp(bpp_), w(w_), h(h_), stride(w_ * bpp_ + pad), bytes(size_t(stride) * h_, 0) {}
    // Bottom-up like the frame images: a negative stride from the last row.
    TResizeBuffer View() { return {bpp, w, h, bytes.data() + size_t(stride) * (h - 1), -stride}; }
    // Goes through the negative-stride view's Row, so `y` counts rows the way the view does rather
    // than from the start of `bytes`. Pixel (x, y) here is therefore the pixel the view exposes at
    // (x, y).
    uint8_t* At(int32_t x, int32_t y) { return View().Row(y) + x * bpp; }
};

} // namespace

// For every kernel and for shrinking, enlarging and tiny sizes, checks each target's weight run.
// The weights must sum to 16384, which is 1.0 with 14 fraction bits. The taps must lie inside the
// m source samples, have no zero weight at either end, and reach the unshifted centre.
TEST(ResizeImage, WeightsSumToOneAndStayNearTheCentre) {
    for (int32_t k = ResizeKernel_Filter; k < ResizeKernel_Count; ++k) {
        const TResizeFilterInfo& info = ResizeFilterInfo(k);
        for (auto [m, n] :
             {std::pair{720, 352}, {480, 240}, {100, 301}, {7, 3}, {3, 7}, {1920, 720}, {2, 1}}) {
            TResizeContrib c;
            BuildResizeContrib(c, m, n, info);
            ASSERT_EQ(c.TargetCount, n);
            for (int32_t i = 0; i < n; ++i) {
                // Weights is one flat array: Offset[i] is where target i's run starts, Count[i] is
                // its length, and First[i] is the source index of its first tap.
                const auto first = c.Weights.begin() + c.Offset[i];
                EXPECT_EQ(std::accumulate(first, first + c.Count[i], 0), 16384)
                    << info.Name << " " << m << ">" << n;
                EXPECT_GE(c.First[i], 0);
                EXPECT_LE(c.First[i] + c.Count[i], m);
                EXPECT_NE(*first, 0) << "leading zero weight";
                EXPECT_NE(*(first + c.Count[i] - 1), 0) << "trailing zero weight";
                // No half-pixel offset: the taps reach the centre m*i/n (the box
                // kernel may keep only the sample nearest to it).
                const int32_t centre = int32_t(int64_t(m) * i / n);
                EXPECT_LE(c.First[i], centre + 1);
                EXPECT_GE(c.First[i] + c.Count[i], centre + 1);
            }
        }
    }
    EXPECT_STREQ(ResizeFilterInfo(ResizeKernel_Triangle).Name, "Triangle");
    EXPECT_STREQ(ResizeFilterInfo(ResizeKernel_BattleLemarie).Name, "Battle-Lemarie");
    // 13 names no kernel here, so the lookup must throw rather than return an entry.
    EXPECT_THROW(ResizeFilterInfo(13), std::invalid_argument);
}

TEST(ResizeImage, KernelValuesAtKnownPoints) {
    const struct {
        int32_t kernel;
        double x, value;
    } rows[] = {{ResizeKernel_Filter, 0.5, 0.5},
                {ResizeKernel_Box, -0.5, 0},
                {ResizeKernel_Box, 0.5, 1},
                {ResizeKernel_Triangle, 0, 0.8},
                {ResizeKernel_Triangle, 0.9, 0},
                {ResizeKernel_Bell, 1, 0.125},
                {ResizeKernel_BSpline, 0, 2.0 / 3},
                {ResizeKernel_BSpline, 1, 1.0 / 6},
                {ResizeKernel_Sine2, 0, 2},
                {ResizeKernel_Lanczos3, 1, 0},
                {ResizeKernel_Mitchell, 0, 16.0 / 18},
                {ResizeKernel_Mitchell, 1, 1.0 / 18}};
    // The 1e-12 tolerance makes each entry a check of the exact formula, not only its shape.
    for (const auto& r : rows)
        EXPECT_NEAR(ResizeFilterInfo(r.kernel).Weight(r.x), r.value, 1e-12) << r.kernel << " " << r.x;
    // Battle-Lemarie is an interpolating-like scaling function: largest at 0, small far out.
    const TResizeWeightFunc bl = ResizeFilterInfo(ResizeKernel_BattleLemarie).Weight;
    EXPECT_GT(bl(0), bl(0.5));
    EXPECT_EQ(bl(6), 0);
}

TEST(ResizeImage, ConstantPicturesStayExact) {
    std::mt19937 rng(3);
    for (int32_t k = 0; k < ResizeKernel_Count; ++k)
        for (int32_t bpp : {3, 4})
            for (auto [sw, sh, dw, dh] : {std::array{64, 48, 32, 24},
                                          {64, 48, 100, 70},
                                          {17, 9, 5, 31},
                                          {1, 1, 7, 5},
                                          {33, 1, 12, 1},
                                          {1, 40, 1, 9}}) {
                Buffer src(bpp, sw, sh), dst(bpp, dw, dh);
                // The 0 and 255 channels test both clamp ends, and the two random channels vary
                // per case. A 3-byte picture uses only the first three bytes.
                const uint8_t value[4] = {uint8_t(rng()), 0, 255, uint8_t(rng())};
                for (int32_t y = 0; y < sh; ++y)
                    for (int32_t x = 0; x < sw; ++x)
                        std::memcpy(src.At(x, y), value, bpp);
                ResizeImage().Resample(dst.View(), src.View(), k);
                for (int32_t y = 0; y < dh; ++y)
                    for (int32_t x = 0; x < dw; ++x)
                        ASSERT_EQ(0, std::memcmp(dst.At(x, y), value, bpp))
                            << ResizeFilterInfo(k).Name << " " << sw << "x" << sh << ">" << dw << "x" << dh;
            }
}

TEST(ResizeImage, DirectResamplersFollowTheirFixedPointSteps) {
    Buffer src(3, 5, 3), dst(3, 8, 7);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x)
            for (int32_t c = 0; c < 3; ++c)
                src.At(x, y)[c] = uint8_t(40 * x + 10 * y + c);
    ResampleNearest(dst.View(), src.View());
    // Nearest maps x to (x * sx) >> 14. Here sx = 10240, so x = 7 gives 71680 >> 14 = 4, the last
    // source column. sy = 7021, so y = 6 gives 42126 >> 14 = 2, the last row.
    const int64_t sx = 5 * 16384 / 8, sy = 3 * 16384 / 7;
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(0,
                      std::memcmp(dst.At(x, y), src.At(int32_t((x * sx) >> 14), int32_t((y * sy) >> 14)), 3));
    ResampleBilinear(dst.View(), src.View());
    // Column x = 3: x * 160 = 480 -> columns 1 and 2, fx = 224; row 2: 2 * 109 = 218 -> rows 0 and 1, fy =
    // 218.
    const int32_t fx = 224, fy = 218;
    for (int32_t c = 0; c < 3; ++c) {
        auto p = [&](int32_t x, int32_t y) { return int32_t(src.At(x, y)[c]); };
        // Each row pair is first blended with 8-bit weights summing to 256. The vertical blend
        // adds 8 more bits, so the total weight is 65536 and `>> 16` truncates back to a byte.
        const int32_t top = p(1, 0) * (256 - fx) + p(2, 0) * fx, bottom = p(1, 1) * (256 - fx) + p(2, 1) * fx;
        EXPECT_EQ(dst.At(3, 2)[c], (top * (256 - fy) + bottom * fy) >> 16);
    }
    // The last column and row repeat the source's last ones.
    EXPECT_EQ(dst.At(7, 6)[0], src.At(4, 2)[0]);
}

// A 1 x 1 source leaves a wide kernel nothing to blend, so every output must equal the single
// pixel whatever kernel is asked for.
TEST(ResizeImage, OnePixelSourceFillsByNearestNeighbour) {
    Buffer src(3, 1, 1), dst(3, 9, 4);
    src.At(0, 0)[0] = 7, src.At(0, 0)[1] = 70, src.At(0, 0)[2] = 200;
    ResizeImage().Resample(dst.View(), src.View(), ResizeKernel_Lanczos3);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 9; ++x)
            EXPECT_EQ(0, std::memcmp(dst.At(x, y), src.At(0, 0), 3));
}

TEST(ResizeImage, TablesAreReusedForOneGeometryAndSafeAcrossThreads) {
    Buffer a(3, 96, 64), b(3, 48, 32);
    for (size_t i = 0; i < a.bytes.size(); ++i)
        a.bytes[i] = uint8_t(i * 7);
    ResizeImage().Resample(b.View(), a.View(), ResizeKernel_Triangle);
    const std::vector<uint8_t> expected = b.bytes;
    // An unchanged PrepareCount after a second identical call shows the tables for this geometry
    // and kernel were kept, not rebuilt.
    const int64_t before = ResizeImage().PrepareCount();
    ResizeImage().Resample(b.View(), a.View(), ResizeKernel_Triangle);
    EXPECT_EQ(ResizeImage().PrepareCount(), before);
    EXPECT_EQ(b.bytes, expected);
    // One thread keeps resampling one size while another switches sizes under it.
    std::thread other([] {
        for (int i = 0; i < 40; ++i) {
            // Both sizes change every pass, so this thread keeps forcing new tables on the shared
            // instance. Meanwhile the main loop must still get results identical to `expected`.
            Buffer s(3, 50 + i, 30), d(3, 20 + i % 7, 11);
            ResizeImage().Resample(d.View(), s.View(), ResizeKernel_Triangle);
        }
    });
    for (int i = 0; i < 40; ++i) {
        Buffer out(3, 48, 32);
        ResizeImage().Resample(out.View(), a.View(), ResizeKernel_Triangle);
        ASSERT_EQ(out.bytes, expected) << i;
    }
    // Joining before the test returns is required, because destroying a std::thread that is still
    // joinable calls std::terminate.
    other.join();
}
