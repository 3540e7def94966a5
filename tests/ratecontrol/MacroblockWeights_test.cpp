#include "video/ratecontrol/MacroblockWeights.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

TMacroblockRateStats Mb(uint16_t flags, float hiVar, float loVar, int64_t energy) {
    TMacroblockRateStats m;
    m.flags = flags;
    m.hiVariance = hiVar;
    m.loVariance = loVar;
    m.varianceSum = hiVar + 3 * loVar;
    m.energy = energy;
    return m;
}

// I (two intra), P (one intra, one predicted), B (two predicted, one without residual).
TEST(MacroblockWeights, HandWorkedGop) {
    std::vector<TMacroblockRateStats> i = {Mb(kRateMbIntra, 9, 3, 0), Mb(kRateMbIntra, 29, 15, 0)};
    std::vector<TMacroblockRateStats> p = {Mb(kRateMbIntra, 19, 19, 0), Mb(0, 0, 0, 28672)};
    std::vector<TMacroblockRateStats> b = {Mb(0, 0, 0, 10), Mb(kRateMbNoResidual, 0, 0, 0)};
    std::vector<TPictureWeights> gop(3);
    gop[0] = {TPictureType::I, 1.0, i};
    gop[1] = {TPictureType::P, 1.0, p};
    gop[2] = {TPictureType::B, 1.0, b};
    TRateControlSettings s;
    ComputeGopWeights(gop, 0, s);

    // g = 8 * sqrt(3.2 / 2); the mean hi over the GOP is 63 / 6.
    EXPECT_NEAR(i[0].w, 10.119288512538814, 1e-9);
    EXPECT_NEAR(i[1].w, 10.745720658553122, 1e-9); // busier than the GOP mean: weighted up
    EXPECT_NEAR(p[0].w, 9.121414228663458, 1e-9);
    EXPECT_NEAR(p[1].w, 5.5, 1e-9); // energy twice the P threshold
    EXPECT_NEAR(gop[0].weight, 20.865009171091934, 1e-9);
    EXPECT_NEAR(gop[1].weight, 14.621414228663458, 1e-9);
    // The B picture (0.3434) is below a quarter of the mean and is lifted to it.
    EXPECT_NEAR(gop[2].weight, 2.985818616646283, 1e-9);
    EXPECT_NEAR(b[0].w, 2.9562560560854285, 1e-9);
    EXPECT_NEAR(b[1].w, 0.029562560560854285, 1e-11);
    // Quantiser weights: cheap macroblocks get coarser quantisers; a smooth block in a
    // busy picture gets a finer one.
    EXPECT_NEAR(b[0].v, 0.9505, 1e-9);
    EXPECT_NEAR(b[1].v, 5.95, 1e-9);
    EXPECT_NEAR(i[0].v, 0.8447117794486214, 1e-9);
    EXPECT_NEAR(i[1].v, 0.997085201793722, 1e-9);
    // Activity: sum of varianceSum / 4 + 1.
    EXPECT_NEAR(gop[0].activity, (9 + 9) / 4.0 + 1 + (29 + 45) / 4.0 + 1, 1e-9);
}

TEST(MacroblockWeights, PicturesAboveSixTimesMeanAreCapped) {
    // One busy I picture among fifteen cheap B pictures.
    constexpr size_t n = 16;
    std::vector<std::vector<TMacroblockRateStats>> mbs(n,
                                                       std::vector<TMacroblockRateStats>{Mb(0, 0, 0, 100)});
    mbs[0] = {Mb(kRateMbIntra, 1000, 1000, 0)};
    std::vector<TPictureWeights> gop(n);
    for (size_t k = 0; k < n; ++k)
        gop[k] = {k == 0 ? TPictureType::I : TPictureType::B, 1.0, mbs[k]};
    TRateControlSettings s;
    ComputeGopWeights(gop, 0, s);
    // Uncapped: I = 8 * ((1001 / 63.5 - 1) / 30 + 1), each B 0.85; the I exceeds six times the mean.
    const double iw = 8.0 * ((1001.0 / 63.5 - 1) / 30 + 1);
    const double mean = (iw + 15 * 0.85) / 16;
    ASSERT_GT(iw, 6 * mean);
    EXPECT_NEAR(gop[0].weight, 6 * mean, 1e-9);
    EXPECT_NEAR(mbs[0][0].w, 6 * mean, 1e-9);
    for (size_t k = 1; k < n; ++k)
        EXPECT_NEAR(gop[k].weight, 0.85, 1e-12);
}

TEST(MacroblockWeights, RateScalesIntraWeightWithinBounds) {
    struct Case {
        double rate;
        double factor;
    };
    // One I picture of one macroblock, area 256, 25 pictures/s over N = 1: density = rate * 25 / 256.
    const Case cases[] = {
        {0, 1.0}, {1e9, 0.7}, {1, 2.0}, {26.0 * 256 / 25 * 1.0, 1.0}, {26.0 * 256 / 25 / 2.25, 1.5}};
    for (const auto& c : cases) {
        std::vector<TMacroblockRateStats> mb = {Mb(kRateMbIntra, 9, 9, 0)};
        std::vector<TPictureWeights> gop = {{TPictureType::I, 1.0, mb}};
        TRateControlSettings s;
        s.lumaArea = 256;
        s.frameRate = 25;
        ComputeGopWeights(gop, c.rate, s);
        EXPECT_NEAR(mb[0].w, 8 * c.factor, 1e-9) << c.rate;
    }
}

TEST(MacroblockWeights, FrameQualityAndSmallBlocks) {
    struct Case {
        uint16_t flags;
        float hi;
        int64_t energy;
        double frameQuality;
        double expected;
    };
    const Case cases[] = {
        {kRateMbIntra, 1, 0, 1.0, 8 * 0.2},                // flat intra block (hi < 3)
        {0, 0, 10, 2.0, 2.75 * 0.4 * 2.0},                 // frame quality multiplies
        {kRateMbLargeMotion, 0, 10, 1.0, 2.75},            // large motion keeps its weight
        {0, 0, 14336 * 5, 1.0, 2.75 * 3},                  // energy factor capped at 3
        {kRateMbNoResidual, 0, 0, 2.0, 2.75 * 0.4 * 0.01}, // no residual ignores frame quality
        {0, 0, 100, 0.0, 2.75},                            // frame quality 0 is ignored
    };
    for (const auto& c : cases) {
        std::vector<TMacroblockRateStats> mb = {Mb(c.flags, c.hi, c.hi, c.energy)};
        const TPictureType type = (c.flags & kRateMbIntra) ? TPictureType::I : TPictureType::P;
        std::vector<TPictureWeights> gop = {{type, c.frameQuality, mb}};
        TRateControlSettings s;
        ComputeGopWeights(gop, 0, s);
        EXPECT_NEAR(mb[0].w, c.expected, 1e-12) << c.flags << " " << c.energy;
    }
}

// The bit sharing scales only predicted macroblocks, each by its picture's scale.
TEST(MacroblockWeights, PredictedWeightScales) {
    struct Case {
        TPictureType type;
        uint16_t flags;
        double pScale, bScale;
        double expected;
    };
    const Case cases[] = {
        {TPictureType::P, 0, 1.3, 0.5, 2.75 * 0.4 * 1.3},
        {TPictureType::B, 0, 1.3, 0.5, 0.85 * 0.4 * 0.5},
        {TPictureType::P, kRateMbIntra, 1.3, 0.5, 0.875 * 8 * 0.2}, // intra: unscaled
        {TPictureType::B, 0, 1.0, 1.0, 0.85 * 0.4},                 // reference values
    };
    for (const auto& c : cases) {
        std::vector<TMacroblockRateStats> mb = {Mb(c.flags, 1, 1, 10)};
        std::vector<TPictureWeights> gop = {{c.type, 1.0, mb}};
        TRateControlSettings s;
        s.pWeightScale = c.pScale;
        s.bWeightScale = c.bScale;
        ComputeGopWeights(gop, 0, s);
        EXPECT_NEAR(mb[0].w, c.expected, 1e-12) << static_cast<int>(c.type) << " " << c.flags;
    }
}

TMacroblockDependency Predicts(int32_t ref, int32_t x, int32_t y) {
    TMacroblockDependency d;
    d.forward.used = true;
    d.forward.refPicture = ref;
    d.forward.x = x;
    d.forward.y = y;
    d.intraStats = Mb(0, 50, 40, 0);
    return d;
}

TEST(IntraSwitch, HeavilyPredictedFromMacroblocksTurnIntra) {
    // Coded order I0 P1 B2, pictures two macroblocks wide and one high.
    std::vector<TMacroblockRateStats> s0 = {Mb(kRateMbIntra, 5, 5, 0), Mb(kRateMbIntra, 5, 5, 0)};
    std::vector<TMacroblockRateStats> s1 = {Mb(0, 1, 1, 20000), Mb(0, 1, 1, 20000)};
    std::vector<TMacroblockRateStats> s2 = {Mb(0, 1, 1, 5000), Mb(0, 1, 1, 12000)};
    std::vector<TMacroblockDependency> d0(2), d1 = {Predicts(0, 0, 0), Predicts(0, 0, 0)};
    // B2 macroblock 0 has a half-pel horizontal vector: it touches both P1 macroblocks.
    std::vector<TMacroblockDependency> d2 = {Predicts(1, 1, 0), Predicts(1, 0, 0)};
    std::vector<TPictureDependency> list = {
        {TPictureType::I, 2, 1, s0, d0}, {TPictureType::P, 2, 1, s1, d1}, {TPictureType::B, 2, 1, s2, d2}};
    EXPECT_EQ(ApplyReferenceAwareIntraSwitch(list, true), 1);
    EXPECT_EQ(d1[0].dependantEnergy, 5000);
    EXPECT_EQ(d1[1].dependantEnergy, 12000);
    // r = 20000 > 16384, c = 5000, 2c < r: intra.
    EXPECT_TRUE(d1[0].switchedToIntra);
    EXPECT_TRUE(s1[0].flags & kRateMbIntra);
    EXPECT_FLOAT_EQ(s1[0].hiVariance, 50);
    // 2c = 24000 > r: stays predicted and marks the I picture.
    EXPECT_FALSE(d1[1].switchedToIntra);
    EXPECT_FALSE(s1[1].flags & kRateMbIntra);
    // The switched macroblock marks nothing; the other one marks I0 macroblock 1 (its own position).
    EXPECT_FALSE(d0[0].marked);
    EXPECT_TRUE(d0[1].marked);
    EXPECT_EQ(d0[1].dependantEnergy, 20000);
    // B pictures are never referenced.
    EXPECT_FALSE(d2[0].marked || d2[1].marked);
}

TEST(IntraSwitch, Conditions) {
    struct Case {
        const char* name;
        int64_t own, dependant;
        bool progressive, noResidual;
        bool switched;
    };
    const Case cases[] = {
        {"switches", 20000, 5000, true, false, true},
        {"own energy not above 16384", 16384, 5000, true, false, false},
        {"dependant energy 16384", 40000, 16384, true, false, false},
        {"twice dependant not below own", 20000, 10000, true, false, false},
        {"interlaced coding never switches", 20000, 5000, false, false, false},
        {"no residual never switches", 20000, 5000, true, true, false},
        {"unreferenced never switches", 20000, 0, true, false, false},
    };
    for (const auto& c : cases) {
        std::vector<TMacroblockRateStats> s1 = {Mb(c.noResidual ? kRateMbNoResidual : 0, 1, 1, c.own)};
        std::vector<TMacroblockRateStats> s2 = {Mb(0, 1, 1, c.dependant)};
        std::vector<TMacroblockDependency> d1 = {Predicts(-1, 0, 0)};
        std::vector<TMacroblockDependency> d2 = {Predicts(c.dependant > 0 ? 0 : -1, 0, 0)};
        std::vector<TPictureDependency> list = {{TPictureType::P, 1, 1, s1, d1},
                                                {TPictureType::B, 1, 1, s2, d2}};
        ApplyReferenceAwareIntraSwitch(list, c.progressive);
        EXPECT_EQ(d1[0].switchedToIntra, c.switched) << c.name;
    }
}

TEST(IntraSwitch, BackwardOnlyAndFieldVectors) {
    // P0 is 1x2 macroblocks; B1 macroblock 0 predicts backward with field vectors pointing one
    // field line pair down, so both P0 rows are touched.
    std::vector<TMacroblockRateStats> s0 = {Mb(0, 1, 1, 100), Mb(0, 1, 1, 100)};
    std::vector<TMacroblockRateStats> s1 = {Mb(0, 1, 1, 7000), Mb(0, 1, 1, 0)};
    std::vector<TMacroblockDependency> d0(2), d1(2);
    d1[0].backward.used = true;
    d1[0].backward.refPicture = 0;
    d1[0].backward.field = true;
    d1[0].backward.fieldY[0] = 2; // one field line down: frame rows 2..17
    d1[0].backward.fieldY[1] = 0;
    std::vector<TPictureDependency> list = {{TPictureType::P, 1, 2, s0, d0}, {TPictureType::B, 1, 2, s1, d1}};
    ApplyReferenceAwareIntraSwitch(list, false);
    EXPECT_EQ(d0[0].dependantEnergy, 7000);
    EXPECT_EQ(d0[1].dependantEnergy, 7000);
}

} // namespace
} // namespace korvane
