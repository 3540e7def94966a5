// Rate control driven by a simulated encoder: every macroblock costs
// complexity / quantiser_scale bits, so the loop of targets, quantisers,
// feedback, debt and VBV can be checked over many GOPs without pixels.
#include "video/ratecontrol/MacroblockWeights.h"
#include "video/ratecontrol/RateControl.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr TPictureType kGopTypes[15] = {TPictureType::I, TPictureType::B, TPictureType::B, TPictureType::P,
                                        TPictureType::B, TPictureType::B, TPictureType::P, TPictureType::B,
                                        TPictureType::B, TPictureType::P, TPictureType::B, TPictureType::B,
                                        TPictureType::P, TPictureType::B, TPictureType::B};

// Builds MPEG-1 settings for the given mode: 1150000 bit/s for peak, floor and average alike, a
// 40960-bit VBV, 352x240 pictures at 30000/1001 per second, and an open GOP of 1 I, 4 P and 2 B
// pictures with a nominal length of 15.
TRateControlSettings VideoCdSettings(TRateMode mode) {
    TRateControlSettings s;
    s.mode = mode;
    s.mpeg2 = false;
    s.peakRate = s.floorRate = s.averageRate = 1150000;
    s.padding = true;
    s.vbvSize = 40960;
    // At this rate, 300 pictures last 300 * 1001 / 30000 = 10.01 s, which the expected sizes below
    // rely on.
    s.frameRate = 30000.0L / 1001.0L;
    s.lumaArea = 352 * 240;
    // 22 by 15 macroblocks of 16x16 cover the 352x240 luma area.
    s.macroblocks = 22 * 15;
    s.gopI = 1;
    s.gopP = 4;
    s.gopB = 2;
    s.openGop = true;
    s.nominalGopLength = 15;
    return s;
}

// Stands in for the encoder around one TRateControl. `bits` is the running stream position handed
// to every controller call, and the vectors record what the tests inspect afterwards.
struct Simulation {
    explicit Simulation(const TRateControlSettings& s)
        : rc(s, [this](const char* line) { log.push_back(line ? line : ""); }) {}

    TRateControl rc;
    std::vector<std::string> log;
    int64_t bits = 0;
    // One entry per coded picture: the value PictureStartCode returned, in coding order.
    std::vector<uint16_t> delays;
    std::vector<int32_t> values; // quantiser values of the last picture
    std::vector<int64_t> pictureBits;
    // Multiplies every macroblock cost: above 1 makes material harder, below 1 easier.
    double costScale = 1.0; // scales the cost of every macroblock

    // Bits of one macroblock at a quantiser_scale.
    double Cost(TPictureType t, int32_t scale) const {
        const double base = t == TPictureType::I ? 9000 : t == TPictureType::P ? 4000 : 1800;
        return std::max(6.0, costScale * base / scale);
    }

    // Codes one GOP of `count` pictures: synthetic macroblock statistics feed ComputeGopWeights,
    // the summed weights plan the GOP in BeginGOP, each picture goes through Picture, and EndGOP
    // closes it. A rate of 0 uses the controller's InitialGopRate. The default CBR mode means "use
    // the mode in the settings".
    void Gop(double cqQuality = 0, TRateMode mode = TRateMode::CBR, double rate = 0, int count = 15) {
        const auto& s = rc.Settings();
        const int32_t mbs = s.macroblocks;
        std::vector<std::vector<TMacroblockRateStats>> stats(count, std::vector<TMacroblockRateStats>(mbs));
        std::vector<TPictureWeights> pics(count);
        for (int i = 0; i < count; ++i) {
            for (auto& m : stats[i]) {
                m.flags = kGopTypes[i] == TPictureType::I ? kRateMbIntra : 0;
                m.hiVariance = 120;
                m.loVariance = 60;
                m.varianceSum = 350;
                m.energy = kGopTypes[i] == TPictureType::P ? 20000 : 9000;
            }
            pics[i] = {kGopTypes[i], 1.0, stats[i]};
        }
        const double listRate = rate > 0 ? rate : rc.InitialGopRate();
        // Weights are planned at PlanningRate of the list rate, not at the list rate itself.
        ComputeGopWeights(pics, rc.PlanningRate(listRate), s);
        double sum = 0;
        for (const auto& p : pics)
            sum += p.weight;
        // The plan holds the mode, list rate, CQ quality, picture count and weight sum, and the
        // current position is passed with it.
        rc.BeginGOP(
            {mode == TRateMode::CBR ? s.mode : mode, listRate, cqQuality, static_cast<double>(count), sum},
            bits);
        for (int i = 0; i < count; ++i) {
            TRateControl::TPictureInfo info;
            info.type = kGopTypes[i];
            // Display numbers come from CodedPictures, so they keep counting across GOPs.
            info.displayNumber = rc.CodedPictures();
            info.weight = pics[i].weight;
            info.activity = pics[i].activity;
            info.macroblocks = stats[i];
            Picture(info);
            if (rc.InAnalysisPass())
                rc.AddPictureDistortion(costScale * (info.type == TPictureType::I ? 2 : 1));
        }
        // The pattern string is logged as it stands, even for a short GOP.
        rc.EndGOP(bits, "IBBPBBPBBPBBPBB");
    }

    // Codes one picture, calling the controller in a fixed order with the position advanced
    // between calls. BeginPicture returns stuffing bytes to insert first. PictureStartCode is
    // called after 32 bits of start code, PictureDataStart after 40 more header bits, then each
    // macroblock asks for its quantiser, and EndPicture gets the final position.
    void Picture(const TRateControl::TPictureInfo& info) {
        const int64_t start = bits;
        const int32_t stuffing = rc.BeginPicture(info, bits);
        // Stuffing is counted in bytes, so it is multiplied by 8.
        bits += 8 * static_cast<int64_t>(stuffing);
        bits += 32;
        delays.push_back(rc.PictureStartCode(bits));
        bits += 40;
        rc.PictureDataStart(bits);
        values.clear();
        for (int32_t m = 0; m < rc.Settings().macroblocks; ++m) {
            // Each macroblock passes the current position, letting the controller react to what
            // the picture has already spent.
            const int32_t v = rc.MacroblockQuantiser(m, info.type == TPictureType::I, bits);
            values.push_back(v);
            // The raw value is rounded down to a legal code and turned back into a quantiser_scale
            // for the cost. `values` keeps the raw value the controller gave.
            const int32_t code = QuantiserCodeRoundDown(v, rc.Settings().mpeg2);
            bits += static_cast<int64_t>(Cost(info.type, QuantiserScale(code, rc.Settings().mpeg2)));
        }
        rc.EndPicture(bits);
        // Picture size includes its leading stuffing.
        pictureBits.push_back(bits - start);
    }

    int64_t Finish() {
        // Closing stuffing is added to the position, which is returned as the total stream size.
        bits += rc.EndEncodeStuffingBits(bits);
        return bits;
    }
};

// Runs 20 GOPs (300 pictures) for each material.
TEST(RateControl, CbrHitsTheRateWithoutVbvErrors) {
    struct Case {
        const char* name;
        double costScale;
    };
    // Normal material, very hard material (quantisers saturate) and an all-static source.
    const Case cases[] = {{"normal", 1.0}, {"hard", 40.0}, {"static", 0.001}};
    for (const auto& c : cases) {
        Simulation sim(VideoCdSettings(TRateMode::CBR));
        sim.costScale = c.costScale;
        sim.rc.BeginEncode();
        for (int g = 0; g < 20; ++g)
            sim.Gop();
        const int64_t total = sim.Finish();
        // 1150000 * 300 * 1001 / 30000 = 11511500 bits.
        const double expected = 1150000.0 * 300 / (30000.0 / 1001.0);
        // Hard material cannot keep the rate or avoid underflow, so only overflows and delays are
        // checked for it.
        if (c.costScale <= 1.0) {
            EXPECT_NEAR(static_cast<double>(total), expected, expected * 0.01) << c.name;
            EXPECT_EQ(sim.rc.VbvUnderflows(), 0) << c.name;
        }
        EXPECT_EQ(sim.rc.VbvOverflows(), 0) << c.name;
        for (uint16_t d : sim.delays)
            EXPECT_NE(d, 0xFFFF) << c.name;
        // Elapsed time depends only on the picture count, not on material.
        EXPECT_NEAR(static_cast<double>(sim.rc.ElapsedSeconds()), 300 / (30000.0 / 1001.0), 1e-9);
    }
}

TEST(RateControl, StaticCbrSourceIsPaddedAndEndsWithStuffing) {
    Simulation sim(VideoCdSettings(TRateMode::CBR));
    sim.costScale = 0.001;
    sim.rc.BeginEncode();
    for (int g = 0; g < 4; ++g)
        sim.Gop();
    const int64_t before = sim.bits;
    EXPECT_GT(sim.rc.EndEncodeStuffingBits(before), 0);
    // Closing stuffing is the unspent budget, minus Debt(), less 1024 bits. Asking twice at the
    // same position must give the same value.
    EXPECT_EQ(sim.rc.EndEncodeStuffingBits(before), -sim.rc.Debt() - 1024);
    const int64_t total = sim.Finish();
    EXPECT_GT(total, before);
    // Pictures were padded on the way so the buffer never overflowed.
    EXPECT_EQ(sim.rc.VbvOverflows(), 0);
    int64_t biggest = 0;
    for (auto b : sim.pictureBits)
        biggest = std::max(biggest, b);
    // One picture period brings 1150000 * 1001 / 30000 ≈ 38372 bits, so a picture above 30000 bits
    // shows padding; the static material alone costs far less.
    EXPECT_GT(biggest, 30000); // stuffing fills the arrival of each period
}

TEST(RateControl, ShortLastGopAndClosingStuffing) {
    // A two-picture last GOP is budgeted as half a nominal GOP (7.5 pictures). Busy
    // pictures may spend that plan; the closing stuffing, though, never pads a
    // stream above its rate.
    struct Case {
        double scale;
        double overAllowed; // in picture periods of data
    };
    // Normal material may overshoot by up to 5.5 periods of data; static material may not
    // overshoot at all.
    for (const Case c : {Case{1.0, 5.5}, Case{0.001, 0.0}}) {
        Simulation sim(VideoCdSettings(TRateMode::CBR));
        sim.costScale = c.scale;
        sim.rc.BeginEncode();
        for (int g = 0; g < 20; ++g)
            sim.Gop();
        // A final GOP of only two pictures.
        sim.Gop(0, TRateMode::CBR, 0, 2);
        const int64_t total = sim.Finish();
        const double perPicture = 1150000.0 * 1001 / 30000;
        // ElapsedSeconds covers all 302 pictures, including the short GOP.
        const double expected = 1150000.0 * static_cast<double>(sim.rc.ElapsedSeconds());
        // The extra bit absorbs rounding.
        EXPECT_LE(static_cast<double>(total), expected + c.overAllowed * perPicture + 1) << c.scale;
        EXPECT_GT(static_cast<double>(total), expected * 0.99) << c.scale;
    }
}

TEST(RateControl, LogLines) {
    Simulation sim(VideoCdSettings(TRateMode::CBR));
    sim.rc.BeginEncode();
    sim.Gop();
    // 15 picture lines plus the three closing lines.
    ASSERT_GE(sim.log.size(), 18u);
    // rfind at 0 checks the prefix; the display number is right-aligned in eight characters.
    EXPECT_EQ(sim.log[0].rfind("frame=       0 [I] estimated compressed size=", 0), 0u) << sim.log[0];
    EXPECT_NE(sim.log[0].find(" compressed size="), std::string::npos);
    EXPECT_NE(sim.log[0].find(" overflow="), std::string::npos);
    EXPECT_EQ(sim.log[1].rfind("frame=       1 [B]", 0), 0u) << sim.log[1];
    const size_t n = sim.log.size();
    // The closing lines are the bitrate, the pattern and a blank line.
    EXPECT_EQ(sim.log[n - 3].rfind("Current bitrate = ", 0), 0u) << sim.log[n - 3];
    EXPECT_EQ(sim.log[n - 3].substr(sim.log[n - 3].size() - 5), " kbps");
    EXPECT_EQ(sim.log[n - 2], "GOP Sequence = IBBPBBPBBPBBPBB");
    EXPECT_EQ(sim.log[n - 1], "");

    auto cq = VideoCdSettings(TRateMode::CQ);
    cq.quality = 80;
    Simulation simCq(cq);
    simCq.rc.BeginEncode();
    simCq.Gop(80, TRateMode::CQ);
    // CQ picture lines have no "estimated" size.
    EXPECT_EQ(simCq.log[0].rfind("frame=       0 [I] compressed size=", 0), 0u) << simCq.log[0];
}

// MPEG-2 settings for CQ tests: peak and average set to `peak`, an optional floor, no padding and
// a 229376-bit VBV.
TRateControlSettings CqSettings(double quality, int32_t peak, int32_t floor = 0) {
    auto s = VideoCdSettings(TRateMode::CQ);
    s.peakRate = s.averageRate = peak;
    s.floorRate = floor;
    s.padding = false;
    s.vbvSize = 229376;
    s.quality = quality;
    s.mpeg2 = true;
    return s;
}

TEST(RateControl, ConstantQualityQuantisers) {
    struct Case {
        double quality;
        int32_t peak;
        double meanLow, meanHigh; // mean quantiser value over the last I picture
    };
    const Case cases[] = {
        {100, 200000000, 1, 1},      // best quality: quantiser 1 everywhere
        {70, 200000000, 2.49, 2.51}, // c = 2.4966: error diffusion keeps the mean
        {30, 200000000, 13.5, 13.8}, // c = 0.62 * (70.1/15)^2 = 13.54
        {100, 400000, 4, 1e9},       // a tiny peak forces coarser quantisers
    };
    for (const auto& c : cases) {
        Simulation sim(CqSettings(c.quality, c.peak));
        sim.costScale = 0.2; // small enough for the VBV to hold an I picture at quantiser 1
        sim.rc.BeginEncode();
        // Code only the first picture (I) of a GOP list.
        TRateControl::TPictureInfo info;
        info.type = TPictureType::I;
        // Plans a full 15-picture GOP with weight sum 15 at position 0, but only its first picture
        // is coded, with weight 1.
        sim.rc.BeginGOP({TRateMode::CQ, static_cast<double>(c.peak), c.quality, 15, 15}, 0);
        info.weight = 1;
        sim.Picture(info);
        double sum = 0;
        for (int32_t v : sim.values)
            sum += v;
        const double mean = sum / sim.values.size();
        EXPECT_GE(mean, c.meanLow) << c.quality << " peak " << c.peak;
        EXPECT_LE(mean, c.meanHigh) << c.quality << " peak " << c.peak;
        // At quality 70 the target 2.4966 lies between two values, and error diffusion mixes only
        // those two.
        if (c.quality == 70) {
            for (int32_t v : sim.values)
                EXPECT_TRUE(v == 2 || v == 3) << v;
        }
    }
}

TEST(RateControl, CqSizeFallsWithQualityAndFloorRaisesIt) {
    std::map<double, int64_t> sizes;
    for (double q : {20.0, 50.0, 80.0}) {
        Simulation sim(CqSettings(q, 50000000));
        sim.rc.BeginEncode();
        for (int g = 0; g < 2; ++g)
            sim.Gop(q, TRateMode::CQ);
        // Size after two GOPs at this quality.
        sizes[q] = sim.bits;
    }
    EXPECT_LT(sizes[20.0], sizes[50.0]);
    EXPECT_LT(sizes[50.0], sizes[80.0]);
    // A floor rate sets a lower target: quantisers get finer than the quality alone asks.
    Simulation low(CqSettings(20, 50000000, 0)), floored(CqSettings(20, 50000000, 20000000));
    for (auto* sim : {&low, &floored}) {
        sim->rc.BeginEncode();
        sim->Gop(20, TRateMode::CQ);
    }
    EXPECT_GT(floored.bits, low.bits);
}

TEST(RateControl, VbrManualStaysUnderPeakAndDoesNotBankSavings) {
    auto s = VideoCdSettings(TRateMode::VBRManual);
    s.peakRate = s.averageRate = 2000000;
    s.floorRate = 0;
    s.padding = false;
    s.vbvSize = 229376;
    s.mpeg2 = true;
    // Easy first half, hard second half: the easy half's savings must not be spent later.
    Simulation sim(s);
    sim.rc.BeginEncode();
    // The first four GOPs are easy.
    sim.costScale = 0.05;
    for (int g = 0; g < 4; ++g)
        sim.Gop(0, TRateMode::VBRManual, 2000000);
    const int64_t easyBits = sim.bits;
    sim.costScale = 3;
    for (int g = 0; g < 4; ++g)
        sim.Gop(0, TRateMode::VBRManual, 2000000);
    // Each half is 60 pictures: 60 * 1001 / 30000 = 2.002 s.
    const double seconds = 60 / (30000.0 / 1001.0);
    const double hardRate = static_cast<double>(sim.bits - easyBits) / seconds;
    // The easy half must stay well under the peak rather than fill it.
    EXPECT_LT(static_cast<double>(easyBits) / seconds, 2000000 * 0.8);
    // The hard half may not exceed the rate by more than 2%, so the easy half's savings are not
    // spent.
    EXPECT_LE(hardRate, 2000000 * 1.02);
    EXPECT_EQ(sim.rc.VbvUnderflows(), 0);
    EXPECT_EQ(sim.rc.VbvOverflows(), 0);
    // In this mode every picture gets the delay 0xFFFF; the CBR test expects it never appears.
    for (uint16_t d : sim.delays)
        EXPECT_EQ(d, 0xFFFF);
}

TEST(RateControl, TwoPassAverageWithinThreePercent) {
    auto s = VideoCdSettings(TRateMode::VBR2Pass);
    s.averageRate = 1500000;
    s.peakRate = 4000000;
    s.floorRate = 300000;
    s.padding = false;
    s.vbvSize = 229376;
    s.mpeg2 = true;
    Simulation sim(s);
    // Holds the records file written during analysis.
    test::ScratchDir dir;
    // Alternating easy and hard GOPs.
    const double scales[8] = {0.3, 2.5, 0.3, 2.5, 1.0, 0.3, 2.5, 1.0};
    // First pass: GOPs are planned and coded while distortion is recorded.
    sim.rc.BeginAnalysisPass(dir.Path());
    for (double sc : scales) {
        sim.costScale = sc;
        sim.Gop(0, TRateMode::VBR2Pass);
    }
    // The first pass writes no picture lines.
    for (const auto& line : sim.log)
        EXPECT_EQ(line.rfind("frame=", 0), std::string::npos) << line;
    sim.rc.EndAnalysisPass();
    // One record per GOP.
    ASSERT_EQ(sim.rc.Records()->Count(), 8);
    sim.rc.BeginEncode();
    // The coding pass starts a fresh stream.
    sim.bits = 0;
    std::vector<int64_t> gopBits;
    for (double sc : scales) {
        sim.costScale = sc;
        const int64_t b = sim.bits;
        sim.Gop(0, TRateMode::VBR2Pass);
        gopBits.push_back(sim.bits - b);
    }
    // Eight GOPs of 15 pictures make 120 pictures.
    const double seconds = 120 / (30000.0 / 1001.0);
    EXPECT_NEAR(sim.bits / seconds, 1500000, 1500000 * 0.03);
    // GOP 1 (scale 2.5) is compared with GOP 0 (scale 0.3).
    EXPECT_GT(gopBits[1], gopBits[0] * 1.5); // hard GOPs got more bits
}

TEST(RateControl, RealtimeCbrKeepsTheRate) {
    auto s = VideoCdSettings(TRateMode::RealtimeCBR);
    Simulation sim(s);
    sim.rc.BeginEncode();
    for (int g = 0; g < 20; ++g) {
        // Realtime CBR gets a plan with a weight sum of 0 and pictures without weights or
        // macroblock statistics, and EndGOP gets no pattern string.
        sim.rc.BeginGOP({TRateMode::RealtimeCBR, 1150000, 0, 15, 0}, sim.bits);
        for (int i = 0; i < 15; ++i) {
            TRateControl::TPictureInfo info;
            info.type = kGopTypes[i];
            info.displayNumber = sim.rc.CodedPictures();
            sim.Picture(info);
        }
        sim.rc.EndGOP(sim.bits);
    }
    const int64_t total = sim.Finish();
    const double expected = 1150000.0 * 300 / (30000.0 / 1001.0);
    EXPECT_NEAR(static_cast<double>(total), expected, expected * 0.02);
    EXPECT_EQ(sim.rc.VbvUnderflows(), 0);
    EXPECT_EQ(sim.rc.VbvOverflows(), 0);
}

} // namespace
} // namespace korvane
