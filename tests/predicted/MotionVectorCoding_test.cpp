// Motion-vector coding: f_code ranges, wrapping, motion_code/residual and the
// decoder's predictors, checked against the decoder's reconstruction rule.
#include "video/MotionVectorCoding.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane {
namespace {

// The decoder side: vector from predictor, motion_code and residual (ISO/IEC 13818-2 7.6.3.1).
int32_t DecodeVector(int32_t predictor, const TMotionCode& m, int fcode) {
    // f = 2^(f_code-1) scales the code. For code -3, residual 1 and f_code 2: delta = (3-1)*2 + 1
    // + 1 = 6, negated to -6. The sum with the predictor is then brought into [-16f, 16f-1] by one
    // step of 32f.
    const int r = fcode - 1, f = 1 << r;
    int32_t delta = 0;
    if (m.Code != 0) {
        delta = (std::abs(m.Code) - 1) * f + m.Residual + 1;
        if (m.Code < 0) delta = -delta;
    }
    int32_t v = predictor + delta;
    const int32_t low = -16 * f, high = 16 * f - 1;
    if (v < low) v += 32 * f;
    if (v > high) v -= 32 * f;
    return v;
}

TEST(MotionVectorCoding, FCodeCoversTheLargestComponent) {
    struct {
        int32_t largest; // |component|
        int fcode;
    } cases[] = {{0, 1}, {14, 1}, {15, 2}, {30, 2}, {31, 3}, {62, 3}, {63, 4}, {126, 4}, {127, 5}, {1000, 7}};
    // FCodeForRange is given largest + 1, so the pairs 14/15, 30/31, 62/63 and 126/127 fix where
    // each f_code stops; 1000 needs 7.
    for (const auto& c : cases)
        EXPECT_EQ(FCodeForRange(c.largest + 1), c.fcode) << "largest " << c.largest;
}

TEST(MotionVectorCoding, EveryVectorInRangeSurvivesTheDecoder) {
    for (int fcode = 1; fcode <= 5; ++fcode) {
        const int32_t f = 1 << (fcode - 1);
        // Predictors include both ends of the range, so v - predictor spans nearly ±32f and must
        // wrap. Each case checks four things: the wrapped delta lies in [-16f, 16f), the code
        // stays within ±16, residual bits appear only with a nonzero code, and the decoder
        // rebuilds v exactly.
        for (int32_t predictor : {-16 * f, -7, 0, 5, 16 * f - 1})
            for (int32_t v = -16 * f; v < 16 * f; ++v) {
                const int32_t wrapped = WrapMotionDelta(v - predictor, fcode);
                ASSERT_GE(wrapped, -16 * f);
                ASSERT_LT(wrapped, 16 * f);
                const TMotionCode m = MotionCodeOf(wrapped, fcode);
                ASSERT_LE(std::abs(m.Code), 16);
                ASSERT_EQ(m.ResidualBits, m.Code ? fcode - 1 : 0);
                ASSERT_EQ(DecodeVector(predictor, m, fcode), v)
                    << "fcode " << fcode << " predictor " << predictor;
            }
    }
}

TEST(MotionVectorCoding, WrapAndCodeExamples) {
    // Worked cases: 16 at f_code 1 wraps by 32 to -16 and is coded -16 with residual 0, which
    // decodes as (16-1)*1 + 0 + 1 = 16, negated. 32 at f_code 2 wraps by 64 to -32 and is coded
    // -16 with residual 1, which decodes as 15*2 + 1 + 1 = 32, negated.
    struct {
        int32_t delta;
        int fcode;
        int32_t wrapped, code, residual;
    } cases[] = {{16, 1, -16, -16, 0}, {-17, 1, 15, 15, 0}, {5, 2, 5, 3, 0},
                 {-6, 2, -6, -3, 1},   {0, 3, 0, 0, 0},     {32, 2, -32, -16, 1}};
    for (const auto& c : cases) {
        const int32_t w = WrapMotionDelta(c.delta, c.fcode);
        EXPECT_EQ(w, c.wrapped);
        const TMotionCode m = MotionCodeOf(w, c.fcode);
        EXPECT_EQ(m.Code, c.code) << c.delta;
        EXPECT_EQ(m.Residual, c.residual) << c.delta;
    }
}

TEST(MotionVectorCoding, FieldVectorsPredictFromHalfTheFramePredictor) {
    TMotionPredictors pmv;
    int32_t dx = 0, dy = 0;
    // Predictors start at zero, so the first frame vector (6, -3) is its own delta.
    pmv.FrameDeltas(0, 6, -3, dx, dy);
    EXPECT_EQ(dx, 6);
    EXPECT_EQ(dy, -3);
    // Both vector slots now hold the frame vector; a field vector compares with half of it (floor).
    pmv.FieldDeltas(1, 0, 6, -2, dx, dy);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dy, 0); // -2 - (-3 >> 1)
    EXPECT_EQ(pmv.PMV[1][0][1], -4) << "field predictors are stored doubled";
    EXPECT_EQ(pmv.PMV[0][0][1], -3) << "the top-field slot is untouched";
    pmv.FieldDeltas(0, 1, 2, 1, dx, dy); // the backward direction starts from zero
    EXPECT_EQ(dx, 2);
    EXPECT_EQ(dy, 1);
    // After Reset the earlier (6, -3) no longer counts, so (1, 1) is coded as itself.
    pmv.Reset();
    pmv.FrameDeltas(0, 1, 1, dx, dy);
    EXPECT_EQ(dx, 1);
    EXPECT_EQ(dy, 1);
}

} // namespace
} // namespace korvane
