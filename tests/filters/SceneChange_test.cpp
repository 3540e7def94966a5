// The difference measure and the scene-change decision.
#include "FilterTestSupport.h"
#include "filters/SceneChange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace korvane;
using namespace korvane::test;

TEST(SceneChange, DifferenceIsTheSmallestBlockScore) {
    const TDIB a = Constant(64, 32, 0, 0, 0);
    // |a - b| = 20 everywhere: (20 - 16)^2 = 16 per byte, 16 x 8 pixels x 3 bytes per block, / 128.
    TDIB b = Constant(64, 32, 20, 20, 20);
    TPictureDifference d = MeasureDifference(a, b);
    EXPECT_EQ(d.Value, 16 * 16 * 8 * 3 / 128);
    EXPECT_EQ(d.BlockArea, 16 * 8);
    // Differences up to 16 count as nothing.
    EXPECT_EQ(MeasureDifference(a, Constant(64, 32, 16, 16, 16)).Value, 0);
    // One unchanged block is enough for 0.
    b = MakePicture(64, 32,
                    [](int32_t x, int32_t y, int32_t) { return uint8_t(x >= 48 && y >= 24 ? 0 : 200); });
    EXPECT_EQ(MeasureDifference(a, b).Value, 0);
    // Rows and columns beyond the grid are ignored.
    b = MakePicture(67, 35,
                    [](int32_t x, int32_t y, int32_t) { return uint8_t(x >= 64 || y >= 32 ? 255 : 0); });
    EXPECT_EQ(MeasureDifference(Constant(67, 35, 0, 0, 0), b).Value, 0);
}

TEST(SceneChange, BlocksStartOnMultiplesOfEight) {
    // Width 40: blocks of 10 pixels starting at 0, 8, 16, 24 (10 and 30 rounded down).
    // Pixels 34..39 are outside every block, so differences there count for nothing.
    const TDIB a = Constant(40, 16, 0, 0, 0);
    const TDIB b =
        MakePicture(40, 16, [](int32_t x, int32_t, int32_t) { return uint8_t(x >= 34 ? 255 : 30); });
    EXPECT_EQ(MeasureDifference(a, b).Value, 14 * 14 * 10 * 4 * 3 / 128);
}

// The measure on noisy pictures of odd sizes against the plain per-byte sum.
TEST(SceneChange, DifferenceMatchesThePlainSumOnNoise) {
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    struct Case {
        int32_t w, h, spread;
    };
    for (const Case& c : {Case{720, 480, 255}, Case{353, 241, 40}, Case{37, 19, 255}, Case{2048, 64, 30}}) {
        TDIB a(c.w, c.h), b(c.w, c.h);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t i = 0; i < c.w * 3; ++i) {
                const uint8_t v = next();
                a.ScanLine(y)[i] = v;
                b.ScanLine(y)[i] =
                    static_cast<uint8_t>(std::clamp(v + next() % (2 * c.spread + 1) - c.spread, 0, 255));
            }
        const int32_t bw = c.w / 4, bh = c.h / 4;
        int64_t best = 2147483647;
        for (int32_t by = 0; by < 4; ++by)
            for (int32_t bx = 0; bx < 4; ++bx) {
                const int64_t x0 = (int64_t(bx) * bw) & ~int64_t(7);
                int64_t sum = 0;
                for (int32_t y = by * bh; y < (by + 1) * bh; ++y)
                    for (int32_t i = 0; i < bw * 3; ++i) {
                        const int32_t e =
                            std::max(std::abs(a.ScanLine(y)[x0 * 3 + i] - b.ScanLine(y)[x0 * 3 + i]) - 16, 0);
                        sum += e * e;
                    }
                best = std::min(best, sum / 128);
            }
        EXPECT_EQ(MeasureDifference(a, b).Value, best) << c.w << "x" << c.h;
        EXPECT_GT(best, 0) << c.w << "x" << c.h; // the noise really scores
    }
}

TEST(SceneChange, NarrowAndMismatchedPictures) {
    // Narrower than 32 pixels: blocks below 8 pixels score the maximum.
    EXPECT_EQ(MeasureDifference(Constant(31, 64, 0, 0, 0), Constant(31, 64, 0, 0, 0)).Value, 2147483647);
    EXPECT_EQ(MeasureDifference(Constant(32, 64, 0, 0, 0), Constant(32, 64, 0, 0, 0)).Value, 0);
    EXPECT_EQ(MeasureDifference(Constant(32, 64, 0, 0, 0), Constant(32, 62, 0, 0, 0)).Value, -1);
}

TEST(SceneChange, DetectorFollowsTheRunningLevel) {
    TSceneChangeDetector d;
    const int64_t area = 100;
    // The first picture never reports a change.
    EXPECT_FALSE(d.Test(0, 0, 50, area));
    EXPECT_FALSE(d.Test(1, 10, 10, area)); // last frame still 0: level restarts at 8 x 10
    EXPECT_EQ(d.Level(), 64);
    for (int64_t f = 2; f < 30; ++f)
        EXPECT_FALSE(d.Test(f, 10, 10, area)) << f;
    EXPECT_EQ(d.Level(), 10);
    // A cut: far above the level, above (6 - 4) x area over the next difference, and 3.4 x the next.
    EXPECT_TRUE(d.Test(30, 5000, 10, area));
    // Sensitivity 0 needs 2P - X > 6 x area.
    TSceneChangeDetector strict;
    for (int64_t f = 1; f < 30; ++f)
        strict.Test(f, 10, 10, area);
    EXPECT_FALSE(strict.Test(30, 250, 10, area, 0));
    // A missing next difference, or an unmeasured previous one, never reports a change.
    EXPECT_FALSE(d.Test(31, 90000, -1, area));
    EXPECT_FALSE(d.Test(32, -1, 0, 0));
    // Going back restarts the level.
    EXPECT_FALSE(d.Test(5, 100, 10, area));
    EXPECT_EQ(d.Level(), 640);
    // Maximum scores (narrow pictures) never report a change.
    TSceneChangeDetector narrow;
    for (int64_t f = 0; f < 10; ++f)
        EXPECT_FALSE(narrow.Test(f, 2147483647, 2147483647, 0));
}
