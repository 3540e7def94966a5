#include "video/ratecontrol/VideoRateControl.h"

#include "streams/LargeStream.h"
#include "support/TestSupport.h"
#include "video/MPEGVideoEncoder.h"
#include "video/YUVImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(SourceStatistics, FrameAndFieldBlocks) {
    struct Case {
        const char* name;
        std::function<uint8_t(int x, int y)> pixel;
        bool interlaced;
        float varianceSum, hi, lo;
    };
    const Case cases[] = {
        {"flat", [](int, int) { return uint8_t{100}; }, false, 0, 0, 0},
        {"constant blocks", [](int x, int) { return uint8_t(x < 8 ? 0 : 200); }, false, 0, 0, 0},
        // 0/255 checkerboard in the top-left block only: variance 127.5^2.
        {"one busy block", [](int x, int y) { return uint8_t(x < 8 && y < 8 ? ((x + y) % 2) * 255 : 50); },
         false, 16256.25f, 16256.25f, 0},
        // Lines alternate 0 and 200: busy as frame blocks (variance 100^2) ...
        {"combed, frame blocks", [](int, int y) { return uint8_t(y % 2 ? 200 : 0); }, false, 40000, 10000,
         10000},
        // ... but each field is flat.
        {"combed, field blocks", [](int, int y) { return uint8_t(y % 2 ? 200 : 0); }, true, 0, 0, 0},
        // Fields differ in busyness: twice the quieter field counts.
        {"one busy field", [](int x, int y) { return uint8_t(y % 2 ? 80 : (x % 2) * 200); }, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TMPEGVideoEncoder_YUVImage image(MakeImageFormat(1, 16, 16, c.interlaced));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                image.YRow(y)[x] = c.pixel(x, y);
        std::vector<TMacroblockRateStats> stats;
        MeasureSourceStatistics(image, 1, 1, c.interlaced, stats);
        ASSERT_EQ(stats.size(), 1u);
        EXPECT_NEAR(stats[0].varianceSum, c.varianceSum, 1e-2) << c.name;
        EXPECT_NEAR(stats[0].hiVariance, c.hi, 1e-2) << c.name;
        EXPECT_NEAR(stats[0].loVariance, c.lo, 1e-2) << c.name;
        EXPECT_TRUE(stats[0].flags & kRateMbIntra) << c.name;
    }
}

TEST(SourceStatistics, MacroblockOrderIsRaster) {
    // Two macroblocks across, two down; only macroblock 3 (bottom right) is busy.
    TMPEGVideoEncoder_YUVImage image(MakeImageFormat(1, 32, 32, false));
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            image.YRow(y)[x] = x >= 16 && y >= 16 ? uint8_t(((x + y) % 2) * 255) : 9;
    std::vector<TMacroblockRateStats> stats;
    MeasureSourceStatistics(image, 2, 2, false, stats);
    ASSERT_EQ(stats.size(), 4u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stats[static_cast<size_t>(i)].varianceSum, 0) << i;
    EXPECT_NEAR(stats[3].varianceSum, 4 * 16256.25f, 1e-1);
}

// ---- The controller inside the encoder, through the library interface ----

struct TEncodeRun {
    std::vector<std::string> log;
    std::vector<TMPEGVideoEncoder_PictureStatistics> stats;
    int64_t bytes = 0;
};

TEncodeRun EncodeWithRateControl(uint8_t mode, int pictures, bool twoPass = false, int64_t bitRate = 200000) {
    TMPEGVideoEncoder_Config c = test::CQVideoConfig(64, 48, false, 4, 2);
    c.RateControlMode = mode;
    c.BitRate = bitRate;
    c.MaxBitRate = 2 * bitRate;
    c.MinBitRate = 0;
    c.Quality = 60;
    c.VBVBufferSize = 16384;
    std::vector<uint8_t> planes(64 * 48 * 3 / 2);
    TLargeMemoryStream out;
    TEncodeRun run;
    {
        TMPEGVideoEncoder enc(&out, c);
        enc.UseRateControl();
        enc.OnLog = [&](TMPEGBaseEncoder*, const char* t) { run.log.push_back(t ? t : ""); };
        enc.OnPictureStatistics = [&](TMPEGBaseVideoEncoder*, const TMPEGVideoEncoder_PictureStatistics* s) {
            run.stats.push_back(*s);
        };
        const auto feed = [&](bool analysis) {
            for (int n = 0; n < pictures; ++n) {
                for (int y = 0; y < 48; ++y)
                    for (int x = 0; x < 64; ++x)
                        planes[static_cast<size_t>(y) * 64 + x] =
                            static_cast<uint8_t>(128 + 100 * std::sin((x + 3 * n) * 0.6) * std::cos(y * 0.4));
                for (size_t i = 64 * 48; i < planes.size(); ++i)
                    planes[i] = static_cast<uint8_t>(100 + (i + n) % 50);
                TMPEGVideoEncoder_Picture p;
                p.Image = {MPEGVideoEncoder_ImageFormat_YUV420Planar, 64, 48, planes.data(), 0};
                if (analysis)
                    enc.AnalyzePicture(p);
                else
                    enc.EncodePicture(p);
            }
        };
        if (twoPass) {
            enc.BeginAnalysisPass();
            feed(true);
            enc.EndAnalysisPass();
            EXPECT_EQ(enc.GetOutputPictureCount(), 0);
            EXPECT_EQ(out.GetSize(), 0); // the analysis pass writes nothing
            run.stats.clear();
        }
        enc.BeginEncode();
        feed(false);
        enc.EndEncode();
    }
    run.bytes = out.GetSize();
    return run;
}

size_t Count(const std::vector<std::string>& log, const std::string& prefix) {
    size_t n = 0;
    for (const auto& l : log)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

// 28 pictures are 13 + 15: two GOPs, each with one summary line and its picture
// types in display order (the open second GOP shows its leading B pictures first).
void ExpectTwoGopSummaries(const std::vector<std::string>& log) {
    EXPECT_EQ(Count(log, "frame="), 28u);
    EXPECT_EQ(Count(log, "Current bitrate = "), 2u);
    EXPECT_EQ(Count(log, "GOP Sequence = IBBPBBPBBPBBP"), 1u);
    EXPECT_EQ(Count(log, "GOP Sequence = BBIBBPBBPBBPBBP"), 1u);
}

TEST(EncoderRateControl, CbrLogsStatisticsAndSummary) {
    const auto run = EncodeWithRateControl(MPEGVideoEncoder_RateControlMode_CBR, 28);
    ExpectTwoGopSummaries(run.log);
    for (const auto& l : run.log) {
        if (l.rfind("frame=", 0) == 0) {
            EXPECT_NE(l.find(" estimated compressed size="), std::string::npos) << l;
        }
    }
    EXPECT_EQ(Count(run.log, "Number of VBV buffer underflows = 0"), 1u);
    EXPECT_EQ(Count(run.log, "Number of VBV buffer overflows = 0"), 1u);
    ASSERT_EQ(run.stats.size(), 28u);
    for (const auto& s : run.stats) {
        EXPECT_GT(s.TargetBits, 0);
        EXPECT_EQ(s.VBVSize, 16384);
        EXPECT_GE(s.VBVFullness, 0);
        EXPECT_LE(s.VBVFullness, 16384);
    }
    // The whole stream is near the rate: 28 pictures at 200 kbit/s.
    const double expected = 200000.0 * 28 * 1001 / 30000 / 8;
    EXPECT_NEAR(static_cast<double>(run.bytes), expected, expected * 0.03);
}

// The real-time modes hand over a list per reference picture; the summary lines
// still come once per GOP, with the whole GOP's picture types.
TEST(EncoderRateControl, RealtimeLogsOncePerGop) {
    ExpectTwoGopSummaries(EncodeWithRateControl(MPEGVideoEncoder_RateControlMode_Realtime_CBR, 28).log);
}

TEST(EncoderRateControl, TwoPassAnalysisThenEncode) {
    // At 200 kbit/s this small picture codes its I and P pictures at the finest
    // quantiser and cannot spend the budget; 60 kbit/s leaves the quantisers room.
    const int64_t rate = 60000;
    const auto run = EncodeWithRateControl(MPEGVideoEncoder_RateControlMode_VBR_2PASS, 28, true, rate);
    // Only the second pass writes picture lines; the first pass wrote its GOP lines.
    EXPECT_EQ(Count(run.log, "frame="), 28u);
    EXPECT_EQ(Count(run.log, "Current bitrate = "), 4u);
    EXPECT_EQ(run.stats.size(), 28u);
    const double expected = rate * 28.0 * 1001 / 30000 / 8;
    EXPECT_NEAR(static_cast<double>(run.bytes), expected, expected * 0.1);
}

TEST(EncoderRateControl, CqLinesCarryNoEstimate) {
    const auto run = EncodeWithRateControl(MPEGVideoEncoder_RateControlMode_CQ, 13);
    EXPECT_EQ(Count(run.log, "frame="), 13u);
    EXPECT_EQ(Count(run.log, "frame=       0 [I] compressed size="), 1u);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// The bit sharing belongs to the default tune at constant rate only.
TEST(RateControlSettings, BitSharingFollowsTuneAndMode) {
    struct Case {
        uint8_t tune;
        uint8_t mode;
        double p, b;
    };
    const Case cases[] = {
        {MPEGVideoEncoder_Tune_Default, MPEGVideoEncoder_RateControlMode_CBR, 1.3, 0.5},
        {MPEGVideoEncoder_Tune_Default, MPEGVideoEncoder_RateControlMode_Realtime_CBR, 1.3, 0.5},
        {MPEGVideoEncoder_Tune_Default, MPEGVideoEncoder_RateControlMode_VBR_2PASS, 1.0, 1.0},
        {MPEGVideoEncoder_Tune_Reference, MPEGVideoEncoder_RateControlMode_CBR, 1.0, 1.0},
    };
    for (const auto& c : cases) {
        TMPEGVideoEncodeParams params;
        params.Config.Tune = c.tune;
        params.Config.RateControlMode = c.mode;
        const TRateControlSettings s = RateControlSettingsFor(params);
        EXPECT_EQ(s.pWeightScale, c.p) << int(c.tune) << " " << int(c.mode);
        EXPECT_EQ(s.bWeightScale, c.b) << int(c.tune) << " " << int(c.mode);
    }
}

} // namespace
} // namespace korvane
