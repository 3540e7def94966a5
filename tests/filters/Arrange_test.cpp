// Clipping, the arrangement modes with their pixel aspects, centring and the fill
// colour, and the edge cases of placing a picture.
#include "FilterTestSupport.h"
#include "filters/Arrange.h"

#include <gtest/gtest.h>

using namespace korvane;
using namespace korvane::test;

namespace {

constexpr uint32_t Fill = 0x00204060; // red 0x60, green 0x40, blue 0x20
constexpr uint32_t FillRGB = 0x00604020;

// Every output pixel inside target is the source colour, every other one the fill colour.
void ExpectPlacement(const TDIB& out, const TRect& target, uint32_t sourceRGB) {
    for (int32_t y = 0; y < out.Height(); ++y)
        for (int32_t x = 0; x < out.Width(); ++x) {
            const bool inside = x >= target.Left && x < target.Right && y >= target.Top && y < target.Bottom;
            ASSERT_EQ(Pixel(out, x, y), inside ? sourceRGB : FillRGB) << x << "," << y;
        }
}

struct ArrangeCase {
    const char* name;
    int32_t sw, sh;
    double sourceAspect;
    int32_t ow, oh;
    double outputAspect;
    TImageArrangeType type;
    TClipSettings clip;
    TRect target, source;
};

} // namespace

TEST(Arrange, PixelAspectValues) {
    EXPECT_DOUBLE_EQ(SourcePixelAspect(12, 720, 480), 1.125);
    EXPECT_DOUBLE_EQ(SourcePixelAspect(44, 720, 480), 1.1);
    EXPECT_DOUBLE_EQ(SourcePixelAspect(99, 720, 480), 1.0);
    EXPECT_DOUBLE_EQ(SourcePixelAspect(13, 640, 480), 1.0); // exactly 1 within 1e-7
    EXPECT_NEAR(SourcePixelAspect(13, 720, 480), (704.0 / 480) / (4.0 / 3), 1e-12);
    EXPECT_NEAR(OutputPixelAspect(true, 3, 720, 480), (704.0 / 480) / (16.0 / 9), 1e-12);
    EXPECT_DOUBLE_EQ(OutputPixelAspect(true, 1, 720, 480), 1.0);
    // MPEG-1: 44/45 for widths of multiples of 180, and of 176 unless the value is 1.
    EXPECT_NEAR(OutputPixelAspect(false, 12, 352, 240), 1.125 * 44 / 45, 1e-12);
    EXPECT_DOUBLE_EQ(OutputPixelAspect(false, 1, 352, 240), 1.0);
    EXPECT_NEAR(OutputPixelAspect(false, 1, 360, 240), 44.0 / 45, 1e-12);
    EXPECT_DOUBLE_EQ(OutputPixelAspect(false, 8, 400, 300), 0.9375);
}

TEST(Arrange, ModesPlaceThePictureWhereTheFormulaSays) {
    const TClipSettings none;
    TClipSettings sides;
    sides.Enabled = true;
    sides.Left = sides.Right = 80;
    // clang-format off
    const ArrangeCase cases[] = {
        {"Center", 320, 240, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_Center, none,
         {16, 0, 336, 240}, {0, 0, 320, 240}},
        // Taller pixels: 270 rows centred, 13 source rows cut at each end.
        {"Center keep aspect", 320, 240, 1.125, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio,
         none, {16, 0, 336, 240}, {0, 13, 320, 227}},
        {"Center custom size", 320, 240, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize,
         none, {76, 70, 276, 170}, {0, 0, 320, 240}},
        {"Full screen", 320, 240, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_FullScreen, none,
         {0, 0, 352, 240}, {0, 0, 320, 240}},
        {"letterbox", 640, 240, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio, none,
         {0, 54, 352, 186}, {0, 0, 640, 240}},
        // A 4:3 picture in a 16:9 MPEG-2 frame is pillar-boxed.
        {"pillarbox", 640, 480, double(SourcePixelAspect(13, 640, 480)), 720, 480,
         double(OutputPixelAspect(true, 3, 720, 480)), MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio,
         none, {96, 0, 624, 480}, {0, 0, 640, 480}},
        // Equal pixel aspects after the 44/45 corrections: the whole frame.
        {"NTSC to VCD", 720, 480, 1.125, 352, 240, double(OutputPixelAspect(false, 12, 352, 240)),
         MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio, none, {0, 0, 352, 240}, {0, 0, 720, 480}},
        // The clipped area keeps the scale of the whole picture.
        {"keep aspect 2", 640, 480, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2,
         sides, {56, 0, 296, 240}, {80, 0, 560, 480}},
        // No margin: the picture fills the frame and the sides are cut.
        {"fill", 640, 240, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3, none,
         {0, 0, 352, 240}, {144, 0, 496, 240}},
        // Center with a larger source: cut symmetrically and copied 1:1.
        {"Center larger source", 720, 480, 1.0, 352, 240, 1.0, MPEGVideoConfig_ImageArrangeType_Center, none,
         {0, 0, 352, 240}, {184, 120, 536, 360}},
    };
    // clang-format on
    for (const ArrangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDIB src = Constant(c.sw, c.sh, 0x11, 0x99, 0xEE), out;
        TArrangeSettings a;
        a.Type = c.type;
        a.Width = 200;
        a.Height = 100;
        a.FillColor = Fill;
        const TArrangeResult r =
            ArrangeImage(out, c.ow, c.oh, c.clip, a, c.sourceAspect, false, src, c.outputAspect);
        EXPECT_EQ(r.Target, c.target);
        EXPECT_EQ(r.Source, c.source);
        ASSERT_EQ(out.Width(), c.ow);
        ASSERT_EQ(out.Height(), c.oh);
        ExpectPlacement(out, c.target, 0xEE9911);
    }
}

TEST(Arrange, CenterCopiesALargerSourceOneToOne) {
    TDIB src = MakePicture(720, 480,
                           [](int32_t x, int32_t y, int32_t c) { return uint8_t(x * 3 + y * 7 + c); }),
         out;
    TArrangeSettings a;
    a.Type = MPEGVideoConfig_ImageArrangeType_Center;
    ArrangeImage(out, 352, 240, TClipSettings(), a, 1.0, false, src, 1.0);
    for (int32_t y = 0; y < 240; ++y)
        ASSERT_EQ(0, std::memcmp(out.ScanLine(y), src.ScanLine(y + 120) + 184 * 3, 352 * 3)) << y;
}

TEST(Arrange, EqualSizesCopyExactly) {
    TDIB src = MakePicture(64, 48, [](int32_t x, int32_t y, int32_t c) { return uint8_t(x * y + c); }), out;
    const TDIB original = src;
    TArrangeSettings a;
    a.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
    EXPECT_TRUE(ArrangeImage(out, 64, 48, TClipSettings(), a, 1.0, false, src, 1.0).Copied);
    EXPECT_TRUE(SamePicture(out, original));
}

TEST(Arrange, InterlacedClippingStartsOnAnEvenRow) {
    const struct {
        int32_t top, oh;
        bool interlaced;
        int32_t start;
    } rows[] = {
        {3, 480, true, 4}, {2, 480, true, 2}, {3, 480, false, 3}, {3, 240, true, 3}, {1, 576, true, 2}};
    for (const auto& r : rows) {
        TDIB src = Constant(720, 480, 1, 2, 3), out;
        TClipSettings clip;
        clip.Enabled = true;
        clip.Top = r.top;
        TArrangeSettings a;
        a.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
        const TArrangeResult res = ArrangeImage(out, 720, r.oh, clip, a, 1.0, r.interlaced, src, 1.0);
        EXPECT_EQ(res.Source.Top, r.start) << r.top << " " << r.oh << " " << r.interlaced;
    }
}

TEST(Arrange, MaskedBandsArePaintedAndKeepTheSize) {
    TDIB src = Constant(64, 48, 0x11, 0x99, 0xEE), out;
    TClipSettings clip;
    clip.Enabled = true;
    clip.Top = 4;
    clip.TopMask = true;
    clip.Left = 10;
    clip.LeftMask = true;
    clip.Right = 6; // cut, not masked
    TArrangeSettings a;
    a.Type = MPEGVideoConfig_ImageArrangeType_Center;
    a.FillColor = Fill;
    const TArrangeResult r = ArrangeImage(out, 58, 48, clip, a, 1.0, false, src, 1.0);
    EXPECT_EQ(r.Source, (TRect{0, 0, 58, 48}));
    EXPECT_EQ(Pixel(out, 0, 10), FillRGB); // left band
    EXPECT_EQ(Pixel(out, 30, 3), FillRGB); // top band
    EXPECT_EQ(Pixel(out, 10, 4), 0xEE9911u);
    EXPECT_EQ(Pixel(out, 57, 47), 0xEE9911u);
    // Bands larger than the picture stop at its edge and leave a fill-coloured picture.
    TDIB small = Constant(8, 6, 1, 2, 3);
    clip = TClipSettings();
    clip.Enabled = true;
    clip.Bottom = 1000;
    clip.BottomMask = true;
    clip.Right = 500;
    clip.RightMask = true;
    ArrangeImage(out, 16, 12, clip, a, 1.0, false, small, 1.0);
    EXPECT_EQ(Pixel(small, 7, 5), FillRGB);
    EXPECT_EQ(Pixel(out, 8, 6), FillRGB);
}

TEST(Arrange, EmptyClipAndEmptyTargetFillTheOutput) {
    TDIB src = Constant(64, 48, 9, 9, 9), out;
    TClipSettings clip;
    clip.Enabled = true;
    clip.Left = 40;
    clip.Right = 40;
    TArrangeSettings a;
    a.FillColor = Fill;
    EXPECT_TRUE(ArrangeImage(out, 32, 32, clip, a, 1.0, false, src, 1.0).Filled);
    ExpectPlacement(out, {}, 0);
    a.Type = MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize;
    a.Width = 0;
    EXPECT_TRUE(ArrangeImage(out, 32, 32, TClipSettings(), a, 1.0, false, src, 1.0).Filled);
}

TEST(Arrange, EdgeCasesFillTheirTargetCompletely) {
    // (source size, output size, interlaced): a constant source must cover the whole
    // output in full-screen mode, whatever the shapes.
    const struct {
        int32_t sw, sh, ow, oh;
        bool interlaced;
    } rows[] = {
        {1, 1, 352, 240, false},                               // 1 x 1 source: nearest neighbour
        {1, 1, 720, 480, true},    {100, 101, 720, 481, true}, // odd heights, field by field
        {100, 51, 720, 480, true}, {100, 1, 720, 480, true},   // one row: not split into fields
        {1, 50, 352, 240, false},                              // one column
        {3, 480, 16, 480, true},                               // narrow pictures
        {720, 480, 2, 480, true},  {720, 480, 352, 1, false},
    };
    for (const auto& r : rows) {
        TDIB src = Constant(r.sw, r.sh, 0x11, 0x99, 0xEE), out;
        TArrangeSettings a;
        a.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
        a.FillColor = Fill;
        ArrangeImage(out, r.ow, r.oh, TClipSettings(), a, 1.0, r.interlaced, src, 1.0);
        SCOPED_TRACE(testing::Message() << r.sw << "x" << r.sh << " > " << r.ow << "x" << r.oh);
        ExpectPlacement(out, {0, 0, r.ow, r.oh}, 0xEE9911);
    }
}

TEST(Arrange, InterlacedMaterialIsResampledFieldByField) {
    // Even rows white, odd rows black: each field stays one colour when resized by field.
    TDIB src = MakePicture(360, 240, [](int32_t, int32_t y, int32_t) { return uint8_t(y % 2 ? 0 : 255); }),
         out;
    TArrangeSettings a;
    a.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
    ArrangeImage(out, 720, 480, TClipSettings(), a, 1.0, true, src, 1.0);
    for (int32_t y = 0; y < 480; ++y)
        ASSERT_EQ(Pixel(out, 100, y), y % 2 ? 0u : 0xFFFFFFu) << y;
    // Below 480 rows the picture is resampled whole: the fields mix.
    ArrangeImage(out, 720, 360, TClipSettings(), a, 1.0, true, src, 1.0);
    int32_t mixed = 0;
    for (int32_t y = 0; y < 360; ++y)
        mixed += Pixel(out, 100, y) != 0 && Pixel(out, 100, y) != 0xFFFFFF;
    EXPECT_GT(mixed, 100);
}
