// The deinterlace methods on small made pictures: kept rows untouched, the rebuilt
// rows' formulas, odd heights, the candidate choice by field order, the motion
// masks on a moving bar, and the blends.
#include "FilterTestSupport.h"
#include "filters/Deinterlace.h"
#include "filters/FilterChain.h"
#include "filters/PictureFilters.h"

#include <gtest/gtest.h>

#include <random>

using namespace korvane;
using namespace korvane::test;

namespace {

TDIB Random(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return MakePicture(w, h, [&](int32_t, int32_t, int32_t) { return uint8_t(rng()); });
}

// A picture whose rows are all one value per row (rows given).
TDIB Rows(const std::vector<uint8_t>& values, int32_t w = 5) {
    return MakePicture(w, int32_t(values.size()),
                       [&](int32_t, int32_t y, int32_t) { return values[size_t(y)]; });
}

uint8_t RowValue(const TDIB& d, int32_t y) {
    return d.ScanLine(y)[0];
}

constexpr TVideoFilter_DeinterlaceType AllTypes[] = {VideoFilter_Deinterlace_TopField,
                                                     VideoFilter_Deinterlace_TopFieldEx,
                                                     VideoFilter_Deinterlace_TopFieldEx_Anime,
                                                     VideoFilter_Deinterlace_TopFieldEx_Anime2,
                                                     VideoFilter_Deinterlace_BottomField,
                                                     VideoFilter_Deinterlace_BottomFieldEx,
                                                     VideoFilter_Deinterlace_BottomFieldEx_Anime,
                                                     VideoFilter_Deinterlace_BottomFieldEx_Anime2,
                                                     VideoFilter_Deinterlace_Double,
                                                     VideoFilter_Deinterlace_DoubleEx};

int32_t RebuiltParity(TVideoFilter_DeinterlaceType t) {
    return t <= VideoFilter_Deinterlace_TopFieldEx_Anime2 ? 1 : 0;
}

} // namespace

TEST(Deinterlace, KeptFieldRowsAreUntouched) {
    for (auto type : AllTypes) {
        if (type == VideoFilter_Deinterlace_Double || type == VideoFilter_Deinterlace_DoubleEx) continue;
        for (int32_t h : {2, 3, 7, 10, 11})
            for (bool tff : {true, false}) {
                const TDIB prev = Random(13, h, 1), cur = Random(13, h, 2), next = Random(13, h, 3);
                TDIB pic = cur;
                Deinterlace(pic, type, tff, &prev, &next);
                const int32_t q = RebuiltParity(type);
                for (int32_t y = 0; y < h; ++y)
                    if ((y & 1) != q) {
                        ASSERT_TRUE(RowsEqual(pic, y, cur, y)) << type << " h" << h << " row " << y;
                    }
            }
    }
}

TEST(Deinterlace, HeightOneIsUnchanged) {
    for (auto type : AllTypes) {
        const TDIB cur = Random(9, 1, 4), other = Random(9, 1, 5);
        TDIB pic = cur;
        Deinterlace(pic, type, true, &other, &other);
        EXPECT_TRUE(SamePicture(pic, cur)) << type;
    }
}

TEST(Deinterlace, SimpleRowsAndOddHeights) {
    struct Case {
        TVideoFilter_DeinterlaceType type;
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        // Rebuild odd rows: averages, the last row copied from the one above.
        {VideoFilter_Deinterlace_TopField, {10, 0, 21, 0, 40, 0}, {10, 16, 21, 31, 40, 40}},
        // Odd height: the last odd row is an average and the kept last row stays.
        {VideoFilter_Deinterlace_TopField, {10, 0, 21, 0, 40}, {10, 16, 21, 31, 40}},
        // Rebuild even rows: row 0 copied from row 1.
        {VideoFilter_Deinterlace_BottomField, {0, 10, 0, 21, 0, 40}, {10, 10, 16, 21, 31, 40}},
        // Odd height: the last (even) row from the row above.
        {VideoFilter_Deinterlace_BottomField, {0, 10, 0, 21, 0}, {10, 10, 16, 21, 21}},
        // Blend: row 0 and the last row are pair averages, inner rows (2c + u + l + 2) >> 2,
        // row h - 2 keeps its value.
        {VideoFilter_Deinterlace_Double, {0, 100, 0, 100, 0, 100}, {50, 50, 50, 50, 0, 50}},
        {VideoFilter_Deinterlace_Double, {9, 7}, {8, 8}},
    };
    for (const auto& c : cases) {
        TDIB pic = Rows(c.in);
        Deinterlace(pic, c.type, true, nullptr, nullptr);
        for (int32_t y = 0; y < pic.Height(); ++y)
            EXPECT_EQ(RowValue(pic, y), c.out[size_t(y)]) << c.type << " h" << pic.Height() << " row " << y;
    }
    // A 480-row picture: rows 1..477 averaged, row 479 a copy of 478.
    TDIB tall = Random(4, 480, 9);
    const TDIB in = tall;
    Deinterlace(tall, VideoFilter_Deinterlace_TopField, true, nullptr, nullptr);
    EXPECT_TRUE(RowsEqual(tall, 479, in, 478));
    EXPECT_EQ(tall.ScanLine(477)[0], (in.ScanLine(476)[0] + in.ScanLine(478)[0] + 1) >> 1);
}

TEST(Deinterlace, AdaptiveCandidatesFollowTheFieldOrder) {
    // Rows of distinct constants: C's kept rows 100, rebuilt rows 0; P's rows 104, N's 96.
    // median5(100, 100, 100, a, b) is 100 unless both candidates agree elsewhere:
    // make above / below differ so the candidates decide.
    const TDIB cur = Rows({80, 0, 120, 0, 80, 0, 120, 0});
    const TDIB prev = Rows({1, 90, 2, 90, 3, 90, 4, 90});
    const TDIB next = Rows({5, 110, 6, 110, 7, 110, 8, 110});
    // Top field first, rebuild odd rows (q = T): A = C (0), B = P (90): median5(80, 120, 100, 0, 90) = 90.
    TDIB a = cur;
    Deinterlace(a, VideoFilter_Deinterlace_TopFieldEx, true, &prev, &next);
    EXPECT_EQ(RowValue(a, 1), 90);
    // Bottom field first, rebuild odd rows (q != T): A = N (110), B = C (0): median5(80, 120, 100, 110, 0) =
    // 100.
    TDIB b = cur;
    Deinterlace(b, VideoFilter_Deinterlace_TopFieldEx, false, &prev, &next);
    EXPECT_EQ(RowValue(b, 1), 100);
    // No previous picture: the single candidate C twice: median5(80, 120, 100, 0, 0) = 80.
    TDIB c = cur;
    Deinterlace(c, VideoFilter_Deinterlace_TopFieldEx, true, nullptr, &next);
    EXPECT_EQ(RowValue(c, 1), 80);
    // A previous picture of another size counts as absent.
    const TDIB small = Rows({1, 90, 2, 90}, 5);
    TDIB d = cur;
    Deinterlace(d, VideoFilter_Deinterlace_TopFieldEx, true, &small, &next);
    EXPECT_EQ(RowValue(d, 1), 80);
}

TEST(Deinterlace, AnimationTypesSeparateStillAndMoving) {
    // A still picture (three identical frames with a fine comb-free texture): the
    // animation types keep the temporal candidate, i.e. reproduce the frame exactly.
    const TDIB still =
        MakePicture(24, 16, [](int32_t x, int32_t y, int32_t c) { return uint8_t(x * 5 + y * 3 + c * 30); });
    for (auto type :
         {VideoFilter_Deinterlace_TopFieldEx_Anime, VideoFilter_Deinterlace_TopFieldEx_Anime2,
          VideoFilter_Deinterlace_BottomFieldEx_Anime, VideoFilter_Deinterlace_BottomFieldEx_Anime2,
          VideoFilter_Deinterlace_TopFieldEx, VideoFilter_Deinterlace_DoubleEx}) {
        TDIB pic = still;
        Deinterlace(pic, type, true, &still, &still);
        EXPECT_TRUE(SamePicture(pic, still)) << type;
    }
    // A bar moving 6 pixels per field, woven: the rows of the other field are shifted.
    auto bar = [](int32_t x0) { return [x0](int32_t x) { return x >= x0 && x < x0 + 6; }; };
    auto woven = [&](int32_t t) {
        return MakePicture(48, 16, [&, t](int32_t x, int32_t y, int32_t) {
            return uint8_t(bar(6 + 12 * t + (y & 1) * 6)(x) ? 235 : 16);
        });
    };
    const TDIB p = woven(0), c = woven(1), n = woven(2);
    for (auto type : {VideoFilter_Deinterlace_TopFieldEx_Anime, VideoFilter_Deinterlace_TopFieldEx_Anime2}) {
        TDIB pic = c;
        Deinterlace(pic, type, true, &p, &n);
        // The odd rows are rebuilt from the even field: the bar sits where the even rows have it.
        for (int32_t y = 1; y < 15; y += 2)
            for (int32_t x = 0; x < 48; ++x)
                ASSERT_EQ(pic.ScanLine(y)[x * 3], bar(18)(x) ? 235 : 16) << type << " " << x << "," << y;
        EXPECT_LT(CombMeasure(pic), CombMeasure(c) / 4);
    }
    // Far apart colours (distance above 2900) are interpolated spatially even without texture.
    const TDIB flatP = Rows({50, 50, 50, 50, 50, 50}), flatC = Rows({50, 200, 50, 200, 50, 200});
    TDIB pic = flatC;
    Deinterlace(pic, VideoFilter_Deinterlace_TopFieldEx_Anime, true, &flatP, &flatP);
    for (int32_t y = 1; y < 5; y += 2)
        EXPECT_EQ(RowValue(pic, y), 50) << y;
}

TEST(Deinterlace, AdaptiveBlendOnlyTouchesMovingAreas) {
    auto woven = [](int32_t t) {
        return MakePicture(40, 20, [t](int32_t x, int32_t y, int32_t) {
            const int32_t x0 = 4 + 10 * t + (y & 1) * 5;
            return uint8_t(x >= x0 && x < x0 + 5 ? 230 : 20);
        });
    };
    const TDIB p = woven(0), c = woven(1), n = woven(2);
    TDIB pic = c;
    Deinterlace(pic, VideoFilter_Deinterlace_DoubleEx, true, &p, &n);
    EXPECT_LT(CombMeasure(pic), CombMeasure(c));
    // Columns far from the bar in every picture are unchanged; rows 0, 1, h-2, h-1 too.
    for (int32_t y = 0; y < 20; ++y)
        EXPECT_EQ(pic.ScanLine(y)[38 * 3], c.ScanLine(y)[38 * 3]);
    for (int32_t y : {0, 1, 18, 19})
        EXPECT_TRUE(RowsEqual(pic, y, c, y)) << y;
}

TEST(Deinterlace, FilterStageInstallRunsTheMethods) {
    TVideoFilter filter;
    InstallPictureFilters(filter);
    TVideoFilterSettings s;
    s.Deinterlace = VideoFilter_Deinterlace_TopField;
    s.TopFieldFirst = true;
    filter.Configure(s);
    TDIB pic = Rows({10, 0, 20, 0});
    TFilterRequest r;
    filter.Process(pic, r);
    EXPECT_EQ(RowValue(pic, 1), 15);
    EXPECT_EQ(RowValue(pic, 3), 20);
}

namespace {

// Frames of random content, read through the field read with our deinterlacer.
class RandomFrames : public TFrameProvider {
public:
    bool GetFrame(TDIB& image, int64_t n) override {
        if (n < 0 || n >= 6) return false;
        image = Random(16, 10, uint32_t(100 + n));
        return true;
    }
};

} // namespace

TEST(Deinterlace, FieldRateTypesKeepEachFieldInTurn) {
    RandomFrames frames;
    frames.Deinterlacer = PictureDeinterlacer();
    frames.TopFieldFirst = true;
    for (auto type :
         {VideoFilter_Deinterlace_Field_TopBottomField, VideoFilter_Deinterlace_Field_TopBottomFieldEx,
          VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime,
          VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2})
        for (int64_t b = 0; b < 5; ++b) {
            TDIB source;
            frames.GetFrame(source, b);
            for (int32_t second = 0; second < 2; ++second) {
                TDIB pic;
                ASSERT_TRUE(frames.GetFieldFrame(type, pic, false, 2 * b + second));
                // Output 2b keeps the first (top) field of frame b, 2b + 1 its second field;
                // the other rows are rebuilt.
                bool rebuiltDiffers = false;
                for (int32_t y = 0; y < 10; ++y) {
                    if ((y & 1) == second) {
                        ASSERT_TRUE(RowsEqual(pic, y, source, y)) << type << " b" << b << " row " << y;
                    } else {
                        rebuiltDiffers |= !RowsEqual(pic, y, source, y);
                    }
                }
                EXPECT_TRUE(rebuiltDiffers) << type << " b" << b << " field " << second;
            }
        }
}
