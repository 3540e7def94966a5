/*
 * Checks the budget arithmetic case by case: GOP budgets by mode, per-picture targets with debt,
 * debt carried after each picture, real-time targets from settings alone, CQ quantisers and
 * quantiser-code rounding. GopDuration turns a count of frame periods into seconds; GopBudget then
 * spends a rate over that time. Each table row gives inputs and the exact integer or near value
 * expected, so a change in rounding or clamping shows up as a named failing row.
 */
#include "video/ratecontrol/RateBudget.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct BudgetCase {
    const char* name;
    TRateMode mode;
    double framePeriods;
    int32_t nominal;
    double rate;
    int32_t peak, floor;
    double quality, weightSum;
    int64_t expected;
};

// At 25 pictures/s, 15 periods last 0.6 s, so CBR at 1150000 gives 690000. A 3-period list counts
// as 7.5 periods, which gives 345000. In the 12.5-period row, 0.5 s at 1001 bit/s is 500.5, which
// rounds to 500.
TEST(GopBudget, ModesAndBounds) {
    // VBRAuto rows sit between floor and peak: 1000000 times 0.6 s gives 600000 at quality 0, and
    // 8000000 times 0.6 s gives 4800000 at quality 100. VBRManual spends the rate field, not the
    // peak: 2000000 times 1.2 s gives 2400000.
    const BudgetCase cases[] = {
        {"cbr full gop", TRateMode::CBR, 15, 15, 1150000, 1150000, 1150000, 0, 0, 690000},
        {"short list counts as half a nominal gop", TRateMode::CBR, 3, 15, 1150000, 1150000, 1150000, 0, 0,
         345000},
        {"minimum of 256 bits", TRateMode::VBRManual, 15, 15, 100, 100, 0, 0, 0, 256},
        {"tie rounds to even", TRateMode::CBR, 12.5, 7, 1001, 1001, 1001, 0, 0, 500},
        {"vbr auto quality 0 bounded by floor", TRateMode::VBRAuto, 15, 15, 8000000, 8000000, 1000000, 0,
         5000, 600000},
        {"vbr auto quality 100 bounded by peak", TRateMode::VBRAuto, 15, 15, 8000000, 8000000, 1000000, 100,
         1e6, 4800000},
        {"vbr auto in between", TRateMode::VBRAuto, 15, 15, 8000000, 8000000, 1000000, 50, 10000, 1000000},
        {"vbr manual uses the gop rate", TRateMode::VBRManual, 30, 15, 2000000, 8000000, 0, 0, 0, 2400000},
    };
    for (const auto& c : cases) {
        const long double d = GopDuration(c.framePeriods, c.nominal, 25.0L);
        EXPECT_EQ(GopBudget(c.mode, d, c.rate, c.peak, c.floor, c.quality, c.weightSum), c.expected)
            << c.name;
    }
}

// The share is w / sum of budget. Debt lowers the upper target by half its value, within 0.7 to
// 1.5 times the share. A debt of 100000 would give 50000, which is lifted to 70000.
TEST(PictureTarget, ShareAndDebt) {
    struct Case {
        double w, sum;
        int64_t budget, debt;
        int64_t share;
        int32_t target;
    };
    // The last row has share 257 and debt 1, so the target is 256.5, which rounds to the even 256.
    const Case cases[] = {
        {1, 4, 400000, 0, 100000, 100000},
        {1, 4, 400000, 40000, 100000, 80000},    // half the debt is paid back
        {1, 4, 400000, 100000, 100000, 70000},   // but never below 0.7 of the share
        {1, 4, 400000, -200000, 100000, 150000}, // nor above 1.5 of it
        {1, 1000, 1000, 0, 256, 256},            // tiny shares get 256 bits
        {257, 1000, 1000, 1, 257, 256},          // 256.5 rounds to even
    };
    for (const auto& c : cases) {
        const auto t = BudgetPictureTarget(c.w, c.sum, c.budget, c.debt);
        EXPECT_EQ(t.share, c.share) << c.w << "/" << c.sum << " debt " << c.debt;
        EXPECT_EQ(t.upper, c.target) << c.w << "/" << c.sum << " debt " << c.debt;
        EXPECT_EQ(t.lower, 0);
    }
}

// The upper target is w / sum of duration times peak (500000). The lower target is the same share
// of the floor. Debt leaves both unchanged.
TEST(PictureTarget, ConstantQualityUpperAndLower) {
    struct Case {
        double w, sum;
        long double duration;
        int32_t peak, floor;
        int64_t debt;
        int32_t upper, lower;
    };
    const Case cases[] = {
        {1, 2, 1.0L, 1000000, 0, 0, 500000, 0},
        {1, 2, 1.0L, 1000000, 400000, 0, 500000, 200000},
        {1, 2, 1.0L, 1000000, 400000, 5000, 500000, 200000}, // positive debt does not cut CQ targets
        {1, 2, 1.0L, 1000000, 1000000, 0, 500000, 500000},
    };
    for (const auto& c : cases) {
        const auto t = CqPictureTarget(c.w, c.sum, c.duration, c.peak, c.floor, c.debt);
        EXPECT_EQ(t.upper, c.upper);
        EXPECT_EQ(t.lower, c.lower);
        EXPECT_LE(t.lower, t.upper);
    }
}

// The CBR, RealtimeCBR and VBR2Pass rows carry debt + actual - share, signed: 200 + 3000 - 1000
// gives 2200. The other rows clamp a negative result to 0. VBRManual keeps a positive 1500.
TEST(Debt, CarriedOrClampedByMode) {
    struct Case {
        TRateMode mode;
        int64_t debt, actual, share, expected;
    };
    const Case cases[] = {
        {TRateMode::CBR, 0, 1000, 1500, -500},
        {TRateMode::RealtimeCBR, 0, 100, 1000, -900},
        {TRateMode::VBR2Pass, 0, 1000, 1500, -500},
        {TRateMode::VBRManual, 0, 1000, 1500, 0},
        {TRateMode::VBRManual, 1000, 2000, 1500, 1500},
        {TRateMode::VBRAuto, -10, 1000, 1500, 0},
        {TRateMode::CQ, 100, 0, 1000, 0},
        {TRateMode::RealtimeCQ, 0, 100, 1000, 0},
        {TRateMode::CBR, 200, 3000, 1000, 2200},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DebtAfterPicture(c.mode, c.debt, c.actual, c.share), c.expected)
            << static_cast<int>(c.mode);
}

// In the debt row, 0.7 of 28624 is 20036.8, so the target of 20037 shows the 0.7 floor at work.
TEST(RealtimeTarget, NominalGop) {
    TRateControlSettings s;
    s.frameRate = 25;
    s.lumaArea = 352 * 288;
    s.gopI = 1;
    s.gopP = 4;
    s.gopB = 2;
    s.openGop = true;
    s.peakRate = 2000000;
    struct Case {
        int32_t b;
        bool firstGop;
        TPictureType type;
        bool rff;
        int64_t debt;
        int64_t share;
        int32_t target;
    };
    const Case cases[] = {
        {2, true, TPictureType::I, false, 0, 179277, 179277}, // first GOP has no leading B pictures
        {2, false, TPictureType::I, false, 0, 204201, 204201},
        {2, false, TPictureType::B, false, 0, 17252, 17252},
        {2, false, TPictureType::P, true, 0, 75817, 75817},  // repeat_first_field adds half a frame
        {0, false, TPictureType::I, false, 0, 85502, 85502}, // no B pictures: I weighted up by sqrt 2
        {0, false, TPictureType::P, false, 100000, 28624, 20037},
    };
    for (const auto& c : cases) {
        s.gopB = c.b;
        const auto t =
            RealtimePictureTarget(s, TRateMode::RealtimeCBR, {c.type, c.rff, c.firstGop, 1000000, c.debt});
        EXPECT_EQ(t.share, c.share) << PictureTypeLetter(c.type) << " b=" << c.b;
        EXPECT_EQ(t.upper, c.target) << PictureTypeLetter(c.type) << " b=" << c.b;
    }
    // Real-time CQ: upper from the peak, no lower target without a floor.
    s.gopB = 2;
    s.floorRate = 0;
    const auto cq =
        RealtimePictureTarget(s, TRateMode::RealtimeCQ, {TPictureType::I, false, false, 2000000, 0});
    EXPECT_EQ(cq.lower, 0);
    EXPECT_GT(cq.upper, 204201);
    s.floorRate = 400000;
    const auto cq2 =
        RealtimePictureTarget(s, TRateMode::RealtimeCQ, {TPictureType::I, false, false, 2000000, 0});
    EXPECT_GT(cq2.lower, 0);
    EXPECT_LT(cq2.lower, cq2.upper);
}

TEST(CqQuantiser, QualityToQuantiser) {
    struct Case {
        double quality, qp, qb;
        TPictureType type;
        double frameQuality;
        double intra, nonIntra;
    };
    // Quality 0.1 gives an intra quantiser of about 27.56. The non-intra value is that divided by
    // the square of the P or B scale or of the frame quality: scale 0.5 multiplies it by 4, and 2
    // divides it by 4. A scale of 0 gives 1e6 times the intra value.
    const Case cases[] = {
        {100, 1, 1, TPictureType::I, 1, 1, 1}, // best quality: quantiser 1
        {0.1, 1, 1, TPictureType::I, 1, 27.555555555555557, 27.555555555555557},
        {0.1, 0.5, 1, TPictureType::P, 1, 27.555555555555557, 110.22222222222223},
        {0.1, 1, 2, TPictureType::B, 1, 27.555555555555557, 6.888888888888889},
        {0.1, 1, 1, TPictureType::I, 2, 6.888888888888889, 6.888888888888889}, // frame quality divides
        {0.1, 0, 1, TPictureType::P, 1, 27.555555555555557, 27555555.555555556},
    };
    for (const auto& c : cases) {
        const auto q = CqQuantisers(c.quality, c.qp, c.qb, c.type, c.frameQuality);
        EXPECT_NEAR(q.intra, c.intra, c.intra * 1e-9) << c.quality;
        EXPECT_NEAR(q.nonIntra, c.nonIntra, c.nonIntra * 1e-9) << c.quality;
    }
}

TEST(QuantiserCode, RoundsDown) {
    struct Case {
        double value;
        bool mpeg2;
        int32_t code;
    };
    // MPEG-1 codes are half the value, floored, from 1 to 31: 5.9 gives 2. MPEG-2 codes follow its
    // non-linear scale, so 9 still gives 8 and 10 gives 9.
    const Case cases[] = {
        {0, false, 1},   {1, false, 1},    {3, false, 1},   {4, false, 2},   {5.9, false, 2},
        {62, false, 31}, {500, false, 31}, {1, true, 1},    {9, true, 8},    {10, true, 9},
        {27, true, 16},  {28, true, 17},   {111, true, 30}, {112, true, 31}, {1000, true, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuantiserCodeRoundDown(c.value, c.mpeg2), c.code) << c.value << " " << c.mpeg2;
}

TEST(NominalGop, Length) {
    // The open GOP adds two pictures over the closed one (15 against 13), and doubling the first
    // argument doubles the length.
    EXPECT_EQ(NominalGopLength(1, 4, 2, true), 15);
    EXPECT_EQ(NominalGopLength(1, 4, 2, false), 13);
    EXPECT_EQ(NominalGopLength(1, 0, 0, true), 7);
    EXPECT_EQ(NominalGopLength(2, 4, 2, true), 30);
}

} // namespace
} // namespace korvane
