#include "video/ratecontrol/VideoRateControl.h"

#include "video/YUVImage.h"

#include <gtest/gtest.h>

#include <functional>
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
        {"one busy block", [](int x, int y) { return uint8_t(x < 8 && y < 8 ? ((x + y) % 2) * 255 : 50); }, false,
         16256.25f, 16256.25f, 0},
        // Lines alternate 0 and 200: busy as frame blocks (variance 100^2) ...
        {"combed, frame blocks", [](int, int y) { return uint8_t(y % 2 ? 200 : 0); }, false, 40000, 10000, 10000},
        // ... but each field is flat.
        {"combed, field blocks", [](int, int y) { return uint8_t(y % 2 ? 200 : 0); }, true, 0, 0, 0},
        // Fields differ in busyness: twice the quieter field counts.
        {"one busy field",
         [](int x, int y) { return uint8_t(y % 2 ? 80 : (x % 2) * 200); }, true, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TMPEGVideoEncoder_YUVImage image(MakeImageFormat(1, 16, 16, c.interlaced));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) image.YRow(y)[x] = c.pixel(x, y);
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
        for (int x = 0; x < 32; ++x) image.YRow(y)[x] = x >= 16 && y >= 16 ? uint8_t(((x + y) % 2) * 255) : 9;
    std::vector<TMacroblockRateStats> stats;
    MeasureSourceStatistics(image, 2, 2, false, stats);
    ASSERT_EQ(stats.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stats[static_cast<size_t>(i)].varianceSum, 0) << i;
    EXPECT_NEAR(stats[3].varianceSum, 4 * 16256.25f, 1e-1);
}

} // namespace
} // namespace korvane
