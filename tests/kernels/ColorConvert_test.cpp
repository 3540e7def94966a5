// The SIMD BGR to YCbCr converters against the encoder's table converters, byte for
// byte: both bit depths and chroma formats, frame and field chroma, odd and tiny
// sizes (rows narrower than a register, rows whose last step overlaps the one
// before), bottom-up sources, both coefficient sets, large coefficients and table
// sets that do not fit.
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

// Coefficients beyond 0.5 (weights past 16 bits that need lane shifts of 2 and 3
// with remainders above 1), within the fit's range.
TColorCoefficients LargeCoefficients() {
    TColorCoefficients c = kColorCoefficientsDefault;
    const double values[9] = {1.713579, -0.937211, 0.204817,  -1.318733, 0.611957,
                              1.103391, 1.952461,  -1.457019, -0.353171};
    for (int32_t i = 0; i < 9; ++i)
        c.Value[1 + i] = values[i];
    return c;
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

TEST(ColorConversion, LanePlanReproducesEveryTableEntry) {
    struct Case {
        TColorCoefficients coefficients;
        uint64_t shape; // 0: no compiled shape expected
    };
    const Case cases[] = {{kColorCoefficientsDefault, kColorShapeDefault},
                          {kColorCoefficientsBasic, kColorShapeBasic},
                          {LargeCoefficients(), 0}};
    for (const Case& c : cases) {
        const TMPEGVideoEncoder_ColorTables t = Tables(c.coefficients);
        TColorLanePlan plan;
        ASSERT_TRUE(PlanColorLanes(t, plan));
        if (c.shape) {
            EXPECT_EQ(plan.Shape, c.shape); // the encoder's sets run their compiled loops
        }
        const int32_t* tables[9] = {t.RY, t.GY, t.BY, t.RCb, t.GCb, t.BCb, t.RCr, t.GCr, t.BCr};
        for (int32_t i = 0; i < 9; ++i) {
            const TColorLane& lane = plan.Lane[i];
            ASSERT_GE(lane.W, -32768);
            ASSERT_LE(lane.W, 32767);
            ASSERT_GE(lane.Rem, 0);
            ASSERT_LT(lane.Rem, 1 << lane.Shift);
            for (int32_t v = 0; v < 256; ++v) {
                const int64_t frac = (int64_t(v) * lane.M) >> 16;
                const int64_t entry = plan.Fits.Fit[i].Base + int64_t(lane.W) * (v << lane.Shift) +
                                      int64_t(lane.Rem) * v + (lane.Negative ? -frac : frac);
                ASSERT_EQ(entry, tables[i][v]) << "table " << i << " v " << v;
            }
        }
    }
    // The large set exercises the multiply for remainders above 1 and shifts past 1.
    TColorLanePlan plan;
    ASSERT_TRUE(PlanColorLanes(Tables(LargeCoefficients()), plan));
    bool many = false, wide = false;
    for (const TColorLane& lane : plan.Lane)
        many |= lane.Rem > 1, wide |= lane.Shift > 1;
    EXPECT_TRUE(many);
    EXPECT_TRUE(wide);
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
                                                    Tables(kColorCoefficientsBasic), Tables(odd),
                                                    Tables(LargeCoefficients())};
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
