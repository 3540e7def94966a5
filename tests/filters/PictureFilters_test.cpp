// Ghost reduction, spatial and temporal noise reduction and edge sharpening on small
// made pictures with hand-checked results.
#include "FilterTestSupport.h"
#include "filters/PictureFilters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvane;
using namespace korvane::test;

namespace {

double PicturePsnr(const TDIB& a, const TDIB& b) {
    double se = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t i = 0; i < a.Width() * 3; ++i) {
            const double d = double(a.ScanLine(y)[i]) - b.ScanLine(y)[i];
            se += d * d;
            ++n;
        }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

// Smooth gradients with a few hard edges: a clean picture to add noise to.
TDIB Clean(int32_t w, int32_t h) {
    return MakePicture(w, h, [](int32_t x, int32_t y, int32_t c) {
        const int v = 40 + x * 2 + y + c * 10 + ((x / 16 + y / 16) % 2 ? 60 : 0);
        return uint8_t(std::min(v, 255));
    });
}

TDIB Noisy(const TDIB& clean, double sigma, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, sigma);
    TDIB n = clean;
    for (int32_t y = 0; y < n.Height(); ++y)
        for (int32_t i = 0; i < n.Width() * 3; ++i)
            n.ScanLine(y)[i] = ClampByte(int32_t(std::lround(n.ScanLine(y)[i] + noise(rng))));
    return n;
}

// Sum of squared horizontal and vertical second differences.
double HighFrequency(const TDIB& d) {
    double e = 0;
    for (int32_t y = 1; y + 1 < d.Height(); ++y)
        for (int32_t i = 3; i < (d.Width() - 1) * 3; ++i) {
            const int32_t c = d.ScanLine(y)[i];
            const double hx = 2 * c - d.ScanLine(y)[i - 3] - d.ScanLine(y)[i + 3];
            const double hy = 2 * c - d.ScanLine(y - 1)[i] - d.ScanLine(y + 1)[i];
            e += hx * hx + hy * hy;
        }
    return e;
}

} // namespace

TEST(GhostReduction, ScaleZeroAndFarOffsetsChangeNothing) {
    const TDIB in = Clean(24, 6);
    struct Case {
        bool edge;
        int32_t offset, scale, blur;
    };
    for (const Case c : {Case{true, 3, 0, 0}, Case{false, 3, 0, 2}, Case{false, 30, 50, 0},
                         Case{true, -30, 50, 0}, Case{false, 23, 50, 1}, Case{true, -23, 50, 3}}) {
        TDIB pic = in;
        GhostReduction(pic, c.edge, c.offset, c.scale, c.blur, true);
        EXPECT_TRUE(SamePicture(pic, in)) << c.edge << " " << c.offset << " " << c.scale << " " << c.blur;
    }
}

TEST(GhostReduction, LumOffsetZeroLowersByAQuarter) {
    const TDIB in = Clean(20, 4);
    TDIB pic = in;
    GhostReduction(pic, false, 0, -64, 0, true);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 20; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t v = in.ScanLine(y)[x * 3 + c];
                const int32_t want = x == 19 ? v : v - (v + 3) / 4; // ceil(v / 4); last column untouched
                ASSERT_EQ(pic.ScanLine(y)[x * 3 + c], want) << x << "," << y;
            }
}

TEST(GhostReduction, RemovesAShiftedEcho) {
    // A clean picture plus an echo of a quarter strength 6 pixels to the right:
    // subtracting a quarter of the (corrected) picture 6 pixels left cancels it.
    const int32_t w = 64, h = 8, o = 6;
    const TDIB clean =
        MakePicture(w, h, [](int32_t x, int32_t, int32_t) { return uint8_t(x % 20 < 6 ? 200 : 40); });
    TDIB ghosted = clean;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t i = o * 3; i < w * 3; ++i)
            ghosted.ScanLine(y)[i] = ClampByte(clean.ScanLine(y)[i] + clean.ScanLine(y)[i - o * 3] / 4);
    TDIB fixed = ghosted;
    GhostReduction(fixed, false, o, -64, 0, true);
    EXPECT_GT(PicturePsnr(fixed, clean), PicturePsnr(ghosted, clean) + 10);
    // The blurred form removes most of it too.
    TDIB blurred = ghosted;
    GhostReduction(blurred, false, o, -64, 1, true);
    EXPECT_GT(PicturePsnr(blurred, clean), PicturePsnr(ghosted, clean) + 3);
}

TEST(GhostReduction, EdgeFormOnAStepAndConstantRows) {
    // A constant picture has no edges: the simple edge form leaves it alone; the
    // blurred form sees only the step where the shifted copy starts (zeros before
    // offset 4), spread by the triangle (blur above 5 counts as 5).
    for (int32_t blur : {0, 1, 3, 5, 9}) {
        TDIB pic = Constant(30, 3, 90, 120, 150);
        GhostReduction(pic, true, 4, 100, blur, blur == 0);
        const int32_t spread = std::min(blur, 5);
        for (int32_t x = 0; x < 30; ++x)
            if (std::abs(x - 3) > spread) {
                EXPECT_EQ(Pixel(pic, x, 1), 0x96785Au) << blur << " " << x;
            }
        if (blur > 0) {
            EXPECT_NE(Pixel(pic, 3, 1), 0x96785Au) << blur;
        }
    }
    // A step at x = 10 seen through offset 5: the pixel 5 right of the step's left side gets
    // 150 + scaled(s, c[x - o + 1] - c[x - o]) = 150 + ((64 * 100) >> 8).
    TDIB step = MakePicture(30, 2, [](int32_t x, int32_t, int32_t) { return uint8_t(x <= 10 ? 50 : 150); });
    GhostReduction(step, true, 5, 64, 0, true);
    for (int32_t x = 0; x < 30; ++x)
        EXPECT_EQ(step.ScanLine(0)[x * 3], x == 15 ? 175 : x <= 10 ? 50 : 150) << x;
}

TEST(SpatialNoiseReduction, ConstantStaysAndNoiseFalls) {
    for (bool interlaced : {false, true}) {
        TDIB flat = Constant(17, 9, 10, 200, 77);
        SpatialNoiseReduction(flat, 30, 2, interlaced);
        EXPECT_TRUE(SamePicture(flat, Constant(17, 9, 10, 200, 77)));
    }
    const TDIB clean = Clean(64, 48);
    const TDIB noisy = Noisy(clean, 6, 1);
    for (int32_t range : {1, 2}) {
        TDIB pic = noisy;
        SpatialNoiseReduction(pic, 60, range, false);
        EXPECT_GT(PicturePsnr(pic, clean), PicturePsnr(noisy, clean) + 1.5) << range;
    }
    // Strength 0 does nothing (no weight at all).
    TDIB same = noisy;
    SpatialNoiseReduction(same, 0, 3, false);
    EXPECT_TRUE(SamePicture(same, noisy));
}

TEST(SpatialNoiseReduction, HandCheckedPixelAndFieldWindow) {
    // 3 x 3 grey picture, centre 10 higher: E(centre, other) = 300, S = 1000.
    TDIB pic = Constant(3, 3, 100, 100, 100);
    for (int32_t c = 0; c < 3; ++c)
        pic.ScanLine(1)[3 + c] = 110;
    TDIB a = pic;
    SpatialNoiseReduction(a, 100, 1, false);
    // Centre: (2000 * 110 + 8 * 700 * 100) / 7600 = 102.
    EXPECT_EQ(a.ScanLine(1)[3], 102);
    // Interlaced: row 1's window holds only row 1 (rows -1 and 3 are outside).
    TDIB b = pic;
    SpatialNoiseReduction(b, 100, 1, true);
    // (2000 * 110 + 2 * 700 * 100) / 3400 = 105.
    EXPECT_EQ(b.ScanLine(1)[3], 105);
}

TEST(TemporalNoiseReduction, BlendsWithMatchingNeighbours) {
    const TDIB clean = Clean(40, 24);
    TDIB frames[3] = {Noisy(clean, 5, 1), Noisy(clean, 5, 2), Noisy(clean, 5, 3)};
    for (bool hq : {false, true}) {
        TDIB cur = frames[1];
        TemporalNoiseReduction(cur, &frames[0], &frames[2], hq ? 100 : 30, hq, false);
        EXPECT_GT(PicturePsnr(cur, clean), PicturePsnr(frames[1], clean) + 1) << hq;
    }
    // One neighbour: (S c + w x) / (S + w); E = 3 * 4 = 12, S = 100, w = 88: (100*20 + 88*22) / 188 = 20.
    TDIB c = Constant(6, 6, 20, 20, 20);
    const TDIB n = Constant(6, 6, 22, 22, 22);
    TemporalNoiseReduction(c, nullptr, &n, 10, false, false);
    EXPECT_TRUE(SamePicture(c, Constant(6, 6, 20, 20, 20)));
    TDIB d = Constant(6, 6, 20, 20, 20);
    const TDIB m = Constant(6, 6, 30, 30, 30);
    TemporalNoiseReduction(d, nullptr, &m, 100, false, false);
    // E = 300, w = 700: (1000*20 + 700*30) / 1700 = 24.
    EXPECT_TRUE(SamePicture(d, Constant(6, 6, 24, 24, 24)));
    // A moving bar: where the neighbour differs a lot nothing is blended, so the
    // bar keeps its edges.
    auto bar = [](int32_t x0) {
        return MakePicture(
            32, 8, [x0](int32_t x, int32_t, int32_t) { return uint8_t(x >= x0 && x < x0 + 4 ? 250 : 16); });
    };
    TDIB moving = bar(10);
    const TDIB before = bar(6), after = bar(14);
    TemporalNoiseReduction(moving, &before, &after, 50, false, false);
    EXPECT_TRUE(SamePicture(moving, bar(10)));
    // High quality looks at the 5 x 5 block: a pixel next to a change is not blended
    // even though it matches at its own position.
    TDIB near = Constant(12, 12, 100, 100, 100);
    TDIB other = Constant(12, 12, 104, 104, 104);
    for (int32_t c2 = 0; c2 < 3; ++c2)
        other.ScanLine(6)[6 * 3 + c2] = 255;
    TDIB hq = near;
    TemporalNoiseReduction(hq, nullptr, &other, 50, true, false);
    EXPECT_EQ(hq.ScanLine(6)[8 * 3], 100);  // within 2 of the changed pixel
    EXPECT_EQ(hq.ScanLine(6)[11 * 3], 101); // E = 48, w = 452: (500*100 + 452*104) / 952 = 101
}

TEST(EdgeSharpen, RaisesHighFrequencyAndKeepsEdges) {
    const TDIB soft = MakePicture(
        32, 16, [](int32_t x, int32_t y, int32_t) { return uint8_t(40 + 2 * x + 2 * y + (x > 16) * 40); });
    TDIB sharp = soft;
    EdgeSharpen(sharp, 64, 64, false);
    EXPECT_GT(HighFrequency(sharp), HighFrequency(soft) * 1.2);
    // Horizontal: column 0 and the last column unchanged.
    TDIB h = soft;
    EdgeSharpen(h, 100, 0, false);
    for (int32_t y = 0; y < 16; ++y) {
        EXPECT_EQ(h.ScanLine(y)[0], soft.ScanLine(y)[0]);
        EXPECT_EQ(h.ScanLine(y)[31 * 3], soft.ScanLine(y)[31 * 3]);
        // c[x] += (100 * (c[x] - c[x - 1])) >> 8 with c[x - 1] unchanged.
        const int32_t c5 = soft.ScanLine(y)[17 * 3], c4 = soft.ScanLine(y)[16 * 3];
        EXPECT_EQ(h.ScanLine(y)[17 * 3], ClampByte(c5 + ((100 * (c5 - c4)) >> 8)));
    }
    // Field based: alternating field rows stay apart (a constant per field stays).
    TDIB fields = MakePicture(10, 12, [](int32_t, int32_t y, int32_t) { return uint8_t(y % 2 ? 200 : 40); });
    TDIB f = fields;
    EdgeSharpen(f, 0, 127, true);
    EXPECT_TRUE(SamePicture(f, fields));
    TDIB g = fields;
    EdgeSharpen(g, 0, 127, false);
    EXPECT_FALSE(SamePicture(g, fields));
}
