// The resampler's SIMD loops against the plain loops, bit for bit: random pictures,
// every weight kernel, both pixel formats, shrinking and enlarging, widths that
// leave SIMD tails, and rows that end at the last readable byte.
#include "KernelTestUtil.h"
#include "filters/ResizeImage.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

using namespace korvane;
using korvane::test::SimdSets;

namespace {

// Each picture is tightly packed: stride equals w * bpp, so the last row ends at the vector's last
// byte. Every byte is drawn from an mt19937 seeded with seed, so equal seeds give equal pictures.
struct Image {
    int32_t bpp, w, h, stride;
    std::vector<uint8_t> bytes;
    Image(int32_t bpp_, int32_t w_, int32_t h_, uint32_t seed)
        : bpp(bpp_), w(w_), h(h_), stride(w_ * bpp_), bytes(size_t(w_ * bpp_) * h_) {
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
    }
    // Returns a view onto the vector's bytes, and the resampler writes through it, so the Image
    // must outlive each Resample call.
    TResizeBuffer View() { return {bpp, w, h, bytes.data(), stride}; }
};

} // namespace

TEST(SimdMatch, ResizeAllKernelsAndShapes) {
    TResizeFuncSet plain;
    FillResizeFuncSet(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet simd;
        FillResizeFuncSet(simd, set);
        // If a SIMD set kept the plain column loop, the comparison would pit the C loop against
        // itself and prove nothing, so the test stops that set at once.
        ASSERT_NE(simd.Column, plain.Column);
        int seed = 1;
        for (int32_t k = ResizeKernel_Filter; k < ResizeKernel_Count; ++k)
            for (int32_t bpp : {3, 4})
                for (auto [sw, sh, dw, dh] : {std::array{97, 61, 45, 29},
                                              {45, 29, 97, 61},
                                              {720, 48, 352, 24},
                                              {33, 35, 17, 35},
                                              {17, 9, 17, 40},
                                              {2, 2, 1, 1},
                                              {64, 3, 63, 2}}) {
                    // Both targets start from seed 0 with equal bytes, so any byte the resampler
                    // leaves alone also matches. The shapes shrink and enlarge, keep one axis
                    // ({33,35,17,35} keeps the height, {17,9,17,40} the width), go down to one
                    // pixel, and give odd widths such as 45 and 63 that leave loop tails.
                    Image src(bpp, sw, sh, seed++), a(bpp, dw, dh, 0), b(bpp, dw, dh, 0);
                    ResizeImage().Resample(a.View(), src.View(), k, &plain);
                    ResizeImage().Resample(b.View(), src.View(), k, &simd);
                    ASSERT_EQ(a.bytes, b.bytes) << ResizeFilterInfo(k).Name << " " << bpp << " " << sw << "x"
                                                << sh << ">" << dw << "x" << dh;
                }
    }
}

TEST(SimdMatch, ResizeLoopsAtValueExtremes) {
    TResizeFuncSet plain;
    FillResizeFuncSet(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet simd;
        FillResizeFuncSet(simd, set);
        // Alternating 0 and 255 columns and rows drive the negative lobes to both clamps.
        for (int32_t k : {int32_t(ResizeKernel_Lanczos3), int32_t(ResizeKernel_Mitchell),
                          int32_t(ResizeKernel_Sine3), int32_t(ResizeKernel_BattleLemarie)}) {
            // 80 three-byte pixels make 240 bytes per row. x / 3 turns a byte index into its
            // pixel, so all channels of a pixel share 0 or 255 and neighbours alternate both
            // across and down.
            Image src(3, 80, 50, 0), a(3, 37, 23, 0), b(3, 37, 23, 0);
            for (int32_t y = 0; y < 50; ++y)
                for (int32_t x = 0; x < 240; ++x)
                    src.bytes[y * 240 + x] = ((x / 3 + y) % 2) ? 255 : 0;
            ResizeImage().Resample(a.View(), src.View(), k, &plain);
            ResizeImage().Resample(b.View(), src.View(), k, &simd);
            ASSERT_EQ(a.bytes, b.bytes) << ResizeFilterInfo(k).Name;
        }
    }
}

TEST(SimdMatch, ResizeColumnLoopOnExactBuffers) {
    // Rows of exactly the width the loop may read: the sanitizer build reports any
    // read beyond them.
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet simd;
        FillResizeFuncSet(simd, set);
        std::mt19937 rng(9);
        // The lengths straddle 16 and 32 (15, 16, 17, 31, 32, 33), so each vector width meets a
        // full chunk, a short tail and no tail. The four separate allocations serve as the four
        // input rows.
        for (int32_t bytes : {1, 15, 16, 17, 31, 32, 33, 100}) {
            std::vector<std::unique_ptr<uint8_t[]>> rows;
            std::vector<const uint8_t*> pointers;
            for (int k = 0; k < 4; ++k) {
                rows.emplace_back(new uint8_t[bytes]);
                for (int32_t x = 0; x < bytes; ++x)
                    rows.back()[x] = static_cast<uint8_t>(rng());
                pointers.push_back(rows.back().get());
            }
            // The weights sum to 16384 (-2000 + 9000 + 11000 - 1616), and the two negative taps
            // let random rows reach either clamp. The plain loop gets no 16-bit copy (nullptr, 0);
            // the SIMD loop gets the same weights as int16 with a count of 4.
            const int32_t w[4] = {-2000, 9000, 11000, -1616};
            const int16_t w16[4] = {-2000, 9000, 11000, -1616};
            std::vector<uint8_t> a(bytes), b(bytes);
            ResizeColumn_C(a.data(), pointers.data(), w, 4, nullptr, 0, bytes);
            simd.Column(b.data(), pointers.data(), w, 4, w16, 4, bytes);
            ASSERT_EQ(a, b) << bytes;
        }
    }
}
