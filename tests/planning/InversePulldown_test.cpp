/*
 * Tests picture measures, inverse telecine and scene-change detection on small 64x48 4:2:0 images.
 * Stripes builds progressive pictures whose stripes move with k. Weave makes one frame from the
 * top field of one picture and the bottom field of another, so telecined input can be built from
 * known sources. The tests check the comb and field-difference measures and that
 * TVideoInversePulldown recovers the progressive pictures with their field flags. A forced picture
 * type must follow its picture to the right output frame, already progressive video must pass
 * through unchanged, and only real cuts may count as scene changes.
 */
#include "video/planning/InversePulldown.h"
#include "video/planning/PictureMeasures.h"
#include "video/planning/SceneChange.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvane {
namespace {

constexpr int32_t kW = 64, kH = 48;

TMPEGVideoEncoder_ImageFormat Interlaced() {
    return MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, kW, kH, true);
}

// Progressive picture k: vertical stripes that move 6 pixels a picture, so two
// different pictures woven together comb strongly while each alone is clean.
std::unique_ptr<TMPEGVideoEncoder_YUVImage> Stripes(int k) {
    auto img = std::make_unique<TMPEGVideoEncoder_YUVImage>(Interlaced());
    for (int plane = 0; plane < 3; ++plane)
        for (int32_t r = 0; r < img->Rows(plane); ++r)
            for (int32_t x = 0; x < img->Stride(plane); ++x) {
                const int scale = plane == 0 ? 1 : 2;
                // Stripes are 8 pixels wide and move 6 a picture; chroma x is doubled because
                // chroma planes are half width, so chroma bands line up with luma.
                const bool on = ((x * scale + 6 * k) / 8) % 2 == 0;
                img->Plane(plane)[r * img->Stride(plane) + x] =
                    static_cast<uint8_t>(plane == 0 ? (on ? 200 : 40) : (on ? 150 : 110));
            }
    return img;
}

std::unique_ptr<TMPEGVideoEncoder_YUVImage> Weave(int top, int bottom) {
    auto img = std::make_unique<TMPEGVideoEncoder_YUVImage>(Interlaced());
    CopyField(*Stripes(top), *img, 0);
    CopyField(*Stripes(bottom), *img, 1);
    return img;
}

bool Same(const TMPEGVideoEncoder_YUVImage& a, const TMPEGVideoEncoder_YUVImage& b) {
    // BufferSize bytes are compared starting at the luma plane.
    return std::memcmp(a.Y(), b.Y(), a.BufferSize()) == 0;
}

TEST(PictureMeasures, CombAndDifference) {
    const auto a = Stripes(0), b = Stripes(1);
    const double wh = LumaArea(*a);
    EXPECT_EQ(CombMeasure(*a, *a), 0);
    // Weaving two different pictures must comb by more than 10 per luma pixel on average.
    EXPECT_GT(CombMeasure(*a, *b), 10 * wh);
    EXPECT_EQ(FieldDifference(*a, *a, 0), 0);
    EXPECT_GT(FieldDifference(*a, *b, 1), 10 * wh);
    const auto w = Weave(0, 1);
    // Weave(0, 1) takes its top field from picture 0, so only field 1 differs from picture 0.
    EXPECT_EQ(FieldDifference(*w, *a, 0), 0);
    EXPECT_GT(FieldDifference(*w, *a, 1), 0);
}

TEST(InversePulldown, RecoversTheProgressivePictures) {
    // 3:2 telecine, top field first: A B C D -> AtAb BtBb BtCb CtDb DtDb.
    const int groups = 5;
    std::vector<std::unique_ptr<TMPEGVideoEncoder_YUVImage>> input;
    for (int g = 0; g < groups; ++g) {
        const int a = 4 * g;
        input.push_back(Weave(a, a));
        input.push_back(Weave(a + 1, a + 1));
        input.push_back(Weave(a + 1, a + 2));
        input.push_back(Weave(a + 2, a + 3));
        input.push_back(Weave(a + 3, a + 3));
    }
    TVideoInversePulldown ivtc(Interlaced(), true);
    std::vector<TPulldownFrame> out;
    TMPEGVideoEncoder_Picture none;
    TMPEGVideoEncoder_Picture forced;
    forced.ForcePictType = true;
    forced.PictType = MPEGVideoEncoder_PictureType_I;
    for (size_t i = 0; i < input.size(); ++i)
        ivtc.Push(std::move(input[i]), i == 10 ? forced : none, out);
    ivtc.Finish(out);

    EXPECT_EQ(ivtc.InputFields(), 2 * 5 * groups);
    // Output may hold one frame more or fewer than the 20 source pictures; only the first 18 are
    // checked.
    ASSERT_GE(out.size(), static_cast<size_t>(4 * groups - 1));
    ASSERT_LE(out.size(), static_cast<size_t>(4 * groups + 1));
    // The flags follow the field groups At Ab, Bt Bb Bt, Cb Ct and Db Dt Db. A and B start on the
    // top field, C and D on the bottom field, and B and D each repeat a field.
    const bool tff[4] = {true, true, false, false}, rff[4] = {false, true, false, true};
    for (int i = 0; i < 4 * groups - 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(Same(*out[i].Image, *Stripes(i)));
        EXPECT_EQ(out[i].TopFieldFirst, tff[i % 4]);
        EXPECT_EQ(out[i].RepeatFirstField, rff[i % 4]);
    }
    // Input picture 10 is the first of group 2 (picture 8 alone), so its forced
    // I lands on output frame 8.
    EXPECT_TRUE(out[8].Overrides.ForcePictType);
    EXPECT_FALSE(out[7].Overrides.ForcePictType);
    EXPECT_FALSE(out[9].Overrides.ForcePictType);
}

TEST(InversePulldown, PlainVideoPassesThrough) {
    TVideoInversePulldown ivtc(Interlaced(), true);
    std::vector<TPulldownFrame> out;
    // Progressive stripes never comb, so each picture must come out unchanged and without a
    // repeated field.
    for (int i = 0; i < 12; ++i)
        ivtc.Push(Stripes(i), {}, out);
    ivtc.Finish(out);
    ASSERT_EQ(out.size(), 12u);
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(Same(*out[i].Image, *Stripes(i))) << i;
        EXPECT_FALSE(out[i].RepeatFirstField) << i;
        EXPECT_TRUE(out[i].TopFieldFirst) << i;
    }
}

TEST(SceneChange, FlagsOnlyRealCuts) {
    auto flat = [](int luma) {
        auto img = std::make_unique<TMPEGVideoEncoder_YUVImage>(
            MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, kW, kH, false));
        // Clear runs before the luma fill, so the chroma planes get whatever Clear writes.
        img->Clear();
        std::memset(img->Y(), luma, static_cast<size_t>(img->Stride(0)) * img->Rows(0));
        return img;
    };
    // Luma level per picture and whether it starts a scene.
    const struct {
        int luma;
        bool cut;
    } seq[] = {{60, false},  {60, false},  {62, false},  {160, true},  {160, false},
               {190, false}, {190, false}, {190, false}, {190, false}, {190, false},
               {190, false}, {190, false}, {40, true},   {40, false}};
    TVideoSceneChange test;
    for (size_t i = 0; i < std::size(seq); ++i)
        EXPECT_EQ(test.Test(*flat(seq[i].luma)), seq[i].cut) << i;
}

} // namespace
} // namespace korvane
