// The SIMD BGR to YCbCr converters against the encoder's table converters, byte for
// byte: both bit depths and chroma formats, frame and field chroma, odd and tiny
// sizes, bottom-up sources, both coefficient sets and table sets that do not fit.
#include "KernelTestUtil.h"
#include "filters/kernels/ColorKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace korvane;

namespace {

struct Planes {
    std::vector<uint8_t> y, cb, cr;
};

Planes Convert(TToYUVFunc f, const std::vector<uint8_t>& src, int32_t w, int32_t h, int32_t bpp,
               bool bottomUp, bool interlaced, const TMPEGVideoEncoder_ColorTables& t) {
    const int32_t rowBytes = w * bpp + 5; // not a multiple of any vector width
    const int32_t yStride = w + 3, cStride = w / 2 + 3;
    Planes p;
    p.y.assign(size_t(yStride) * h, 0xAA);
    p.cb.assign(size_t(cStride) * h, 0xAA);
    p.cr.assign(size_t(cStride) * h, 0xAA);
    const uint8_t* first = bottomUp ? src.data() + size_t(rowBytes) * (h - 1) : src.data();
    f(first, bottomUp ? -rowBytes : rowBytes, w, h, interlaced, &t, p.y.data(), yStride, p.cb.data(),
      p.cr.data(), cStride);
    return p;
}

TMPEGVideoEncoder_ColorTables Tables(const TColorCoefficients& c) {
    TMPEGVideoEncoder_ColorTables t;
    BuildColorTables(c, t);
    return t;
}

} // namespace

TEST(ColorConversion, EncoderCoefficientSetsFitExactly) {
    TColorFitSet fits;
    EXPECT_TRUE(FitColorTables(Tables(kColorCoefficientsDefault), fits));
    EXPECT_TRUE(FitColorTables(Tables(kColorCoefficientsBasic), fits));
    // The fit reproduces every entry (spot check of the formula on one table).
    const auto t = Tables(kColorCoefficientsDefault);
    ASSERT_TRUE(FitColorTables(t, fits));
    const TColorFit& f = fits.Fit[3]; // RCb, a negative coefficient
    for (int32_t v = 0; v < 256; ++v)
        ASSERT_EQ(t.RCb[v], f.Base + f.Sign * (v * f.K + ((int64_t(v) * f.M) >> 16))) << v;
}

TEST(SimdMatch, ColorConversionMatchesTheEncodersConverters) {
    TMPEGVideoEncodeFuncSet plain;
    FillFuncSetFor(plain, TKernelSet::C, false);
    std::mt19937 rng(17);
    // Random coefficients (a table set that may not fit, read pixel by pixel) next to
    // the two sets the encoder uses.
    TColorCoefficients odd = kColorCoefficientsDefault;
    for (int32_t i = 1; i < 10; ++i)
        odd.Value[i] += double(int32_t(rng() % 2001) - 1000) / 7919.0;
    const TMPEGVideoEncoder_ColorTables tables[] = {Tables(kColorCoefficientsDefault),
                                                    Tables(kColorCoefficientsBasic), Tables(odd)};
    struct Size {
        int32_t w, h;
    };
    const Size sizes[] = {{1, 1},  {2, 2},  {3, 5},  {15, 3}, {16, 4},  {17, 7},  {31, 2}, {32, 9},
                          {33, 6}, {47, 5}, {64, 8}, {65, 3}, {97, 11}, {720, 6}, {721, 7}};
    for (TKernelSet set : test::SimdSets()) {
        TMPEGVideoEncodeFuncSet simd;
        FillFuncSetFor(simd, TKernelSet::C, false);
        InstallColorConversion(simd, set);
        if (simd.ToYUV[ColorSource_RGB24][0] == plain.ToYUV[ColorSource_RGB24][0]) continue; // no SSE4.1
        for (const Size& s : sizes)
            for (int32_t bpp : {3, 4}) {
                std::vector<uint8_t> src(size_t(s.w * bpp + 5) * s.h);
                for (auto& b : src) {
                    const uint32_t pick = rng() % 16;
                    b = pick == 0 ? 0 : pick == 1 ? 255 : uint8_t(rng());
                }
                const int32_t slot = bpp == 3 ? ColorSource_RGB24 : ColorSource_RGB32;
                for (int32_t format = 0; format < 2; ++format)
                    for (bool interlaced : {false, true})
                        for (bool bottomUp : {false, true})
                            for (size_t ti = 0; ti < std::size(tables); ++ti) {
                                const Planes a = Convert(plain.ToYUV[slot][format], src, s.w, s.h, bpp,
                                                         bottomUp, interlaced, tables[ti]);
                                const Planes b = Convert(simd.ToYUV[slot][format], src, s.w, s.h, bpp,
                                                         bottomUp, interlaced, tables[ti]);
                                SCOPED_TRACE(testing::Message()
                                             << KernelSetName(set) << " " << s.w << "x" << s.h << " bpp "
                                             << bpp << (format ? " 4:2:2" : " 4:2:0") << " fields "
                                             << interlaced << " bottom-up " << bottomUp << " tables " << ti);
                                ASSERT_EQ(a.y, b.y);
                                ASSERT_EQ(a.cb, b.cb);
                                ASSERT_EQ(a.cr, b.cr);
                            }
            }
    }
}
