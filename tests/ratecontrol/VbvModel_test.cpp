#include "video/ratecontrol/VbvModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Video-CD numbers: 40 KiB buffer, 1 150 000 bit/s, 25 pictures/s: 5750 bytes arrive per picture.
TVbvModel VideoCd(bool padding = true) {
    TVbvModel m;
    m.Reset(40960, 1150000, 1150000, padding, 25.0L);
    return m;
}

TEST(VbvModel, StartsSevenEighthsFull) {
    auto m = VideoCd();
    EXPECT_EQ(m.Fullness(), 35840);
    EXPECT_NEAR(m.SystemClock(), 35840.0 * 8 / 1150000 * 90000, 1e-6);
    // The first picture has no arrival period: its delay is the initial fill time.
    EXPECT_EQ(m.PictureHeader(TPictureType::I, false, TRateMode::CBR, 0, false, nullptr), 22438);
}

TEST(VbvModel, SteadyCbrKeepsDelay) {
    auto m = VideoCd();
    std::vector<std::string> log;
    const auto sink = [&](const std::string& s) { log.push_back(s); };
    int64_t bits = 0;
    m.PictureHeader(TPictureType::I, false, TRateMode::CBR, bits + 32, false, sink);
    bits += 46000; // exactly one picture period of data each time
    uint16_t first = 0;
    for (int i = 0; i < 100; ++i) {
        const uint16_t d = m.PictureHeader(TPictureType::P, false, TRateMode::CBR, bits + 32, false, sink);
        if (i == 0) first = d;
        EXPECT_EQ(d, first);
        bits += 46000;
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(m.Underflows(), 0);
    EXPECT_EQ(m.Overflows(), 0);
}

TEST(VbvModel, LogsUnderflowAndOverflow) {
    struct Case {
        const char* name;
        TRateMode mode;
        int64_t pictureBits;
        bool firstPass;
        int32_t underflows, overflows;
        const char* prefix;
    };
    const Case cases[] = {
        {"huge picture underflows", TRateMode::CBR, 400000, false, 1, 0,
         "VBV buffer underflow (system_clock: "},
        {"tiny cbr pictures overflow", TRateMode::CBR, 100, false, 0, 1,
         "VBV buffer overflow (system_clock: "},
        {"first pass logs no overflow", TRateMode::CBR, 100, true, 0, 0, nullptr},
        {"vbr input stops at a full buffer", TRateMode::VBRManual, 100, false, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        auto m = VideoCd();
        std::vector<std::string> log;
        const auto sink = [&](const std::string& s) { log.push_back(s); };
        m.PictureHeader(TPictureType::I, false, c.mode, 32, c.firstPass, sink);
        m.PictureHeader(TPictureType::P, false, c.mode, 32 + c.pictureBits, c.firstPass, sink);
        EXPECT_EQ(m.Underflows(), c.underflows) << c.name;
        EXPECT_EQ(m.Overflows(), c.overflows) << c.name;
        ASSERT_EQ(log.size(), static_cast<size_t>(c.underflows + c.overflows)) << c.name;
        if (c.prefix) {
            EXPECT_EQ(log[0].rfind(c.prefix, 0), 0u) << log[0];
            EXPECT_NE(log[0].find(" buffer used: "), std::string::npos);
        }
    }
}

TEST(VbvModel, DelayIsFfffOutsideCbr) {
    for (auto mode : {TRateMode::VBR2Pass, TRateMode::VBRManual, TRateMode::VBRAuto, TRateMode::CQ,
                      TRateMode::RealtimeCQ}) {
        auto m = VideoCd();
        EXPECT_EQ(m.PictureHeader(TPictureType::I, false, mode, 32, false, nullptr), 0xFFFF);
    }
    auto m = VideoCd();
    EXPECT_NE(m.PictureHeader(TPictureType::I, false, TRateMode::RealtimeCBR, 32, false, nullptr), 0xFFFF);
}

TEST(VbvModel, ArrivalPeriods) {
    auto m = VideoCd();
    EXPECT_EQ(m.ArrivalPeriod(TPictureType::I, false), 0); // no reference seen yet
    EXPECT_DOUBLE_EQ(m.ArrivalPeriod(TPictureType::B, false), 3600);
    EXPECT_DOUBLE_EQ(m.ArrivalPeriod(TPictureType::B, true), 5400);
    m.PictureHeader(TPictureType::P, true, TRateMode::CBR, 32, false, nullptr);
    EXPECT_DOUBLE_EQ(m.ArrivalPeriod(TPictureType::P, false), 5400); // the previous reference's duration
    m.PictureHeader(TPictureType::B, false, TRateMode::CBR, 64, false, nullptr);
    EXPECT_DOUBLE_EQ(m.ArrivalPeriod(TPictureType::I, false), 5400); // B pictures do not change it
}

// Hand-worked target trims at Video-CD rates.
TEST(VbvModel, TargetTrims) {
    struct Case {
        const char* name;
        int64_t previousPictureBits; // after a first picture header at bit 32
        int32_t upper, lower;
        int32_t stuffing, upperOut, lowerOut;
    };
    const Case cases[] = {
        // F0 = 35836 - 404 = 35432; H = ceil(35432 + 5750 - 40960) = 222; T = 20400 - 1776 - 400.
        {"small previous picture is padded", 3200, 20000, 0, 222, 18224, 0},
        // F0 = 35836 - 1004 = 34832: no stuffing; T = 20000.
        {"normal picture untouched", 8000, 20000, 0, 0, 20000, 0},
        // U = 34832 + 5750 - 2048 = 38534: T = 8 * 38534 - 400.
        {"oversized target cut to the buffer", 8000, 1000000, 0, 0, 307872, 0},
        // T2 := min(T, T2), T := max(T, T2): a lower target above the upper is capped.
        {"lower target capped at upper", 8000, 20000, 30000, 0, 20000, 20000},
    };
    for (const auto& c : cases) {
        auto m = VideoCd();
        m.PictureHeader(TPictureType::I, false, TRateMode::CBR, 32, false, nullptr);
        int32_t upper = c.upper, lower = c.lower;
        const int32_t h =
            m.AdjustTargets(upper, lower, TPictureType::P, false, TRateMode::CBR, 32 + c.previousPictureBits);
        EXPECT_EQ(h, c.stuffing) << c.name;
        EXPECT_EQ(upper, c.upperOut) << c.name;
        EXPECT_EQ(lower, c.lowerOut) << c.name;
    }
}

TEST(VbvModel, LowerLimitRaisesSmallTargets) {
    // Floor without padding: a nearly full buffer forces a larger picture.
    TVbvModel m;
    m.Reset(40960, 1150000, 1150000, false, 25.0L);
    m.PictureHeader(TPictureType::I, false, TRateMode::VBRManual, 32, false, nullptr);
    int32_t upper = 1000, lower = 0;
    // F0 = 35836 - 404 = 35432; Cmax = min(5750, 40960 - 35836) = 5124; Cmin = min(5750, 5124) = 5124.
    // J = ceil(5124 + 35432 - 225 - 40960) = -629: no raise. Upper limit U = 38508: no cut.
    EXPECT_EQ(m.AdjustTargets(upper, lower, TPictureType::P, false, TRateMode::VBRManual, 32 + 3200), 0);
    EXPECT_EQ(upper, 1000);
    // With a bigger floor arrival the same picture must grow: use a long B period (1.5 frames).
    TVbvModel n;
    n.Reset(40960, 2300000, 2300000, false, 25.0L);
    n.PictureHeader(TPictureType::I, false, TRateMode::VBRManual, 32, false, nullptr);
    upper = 1000;
    // F0 = 35836 - 404 = 35432; Cmax = min(17250, 5124) = 5124 = Cmin; J = -629 again: the VBR input
    // stops at a full buffer, so nothing can overflow and the target stays.
    n.AdjustTargets(upper, lower, TPictureType::B, true, TRateMode::VBRManual, 32 + 3200);
    EXPECT_EQ(upper, 1000);
    // CBR arrival is not limited by the free space: J = ceil(17250 + 35432 - 225 - 40960) = 11497 > 0.
    TVbvModel c;
    c.Reset(40960, 2300000, 2300000, false, 25.0L);
    c.PictureHeader(TPictureType::I, false, TRateMode::CBR, 32, false, nullptr);
    upper = 1000;
    lower = 0;
    c.AdjustTargets(upper, lower, TPictureType::B, true, TRateMode::CBR, 32 + 3200);
    // T = 1400 + 8 * 11497 - 400 = 92976, then the final - 400.
    EXPECT_EQ(upper, 92576);
}

} // namespace
} // namespace korvane
