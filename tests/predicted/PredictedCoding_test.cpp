// Macroblock decisions, prediction arithmetic, f_codes and skipping of
// predicted pictures, on small synthetic pictures.
#include "video/MPEGVideoEncoder.h"
#include "video/MacroblockDecision.h"
#include "video/PredictedCoding.h"
#include "video/PredictedRateStatistics.h"

#include "streams/LargeStream.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace korvane {
namespace {

// A 64 x 48 picture, which is 4 x 3 macroblocks, on the constant-quality test config with the
// given stream type and P and B counts; only the bit rate is changed.
TMPEGVideoEncoder_Config SmallConfig(bool mpeg2, int p, int b) {
    TMPEGVideoEncoder_Config c = test::CQVideoConfig(64, 48, mpeg2, p, b);
    c.BitRate = 4000000;
    return c;
}

// Texture sampled at integer positions, so a pan by whole pixels is exact.
uint8_t TextureAt(int x, int y) {
    // Multiplicative hash of the position. Its low four bits add 0 to 15 on top of the sinusoid,
    // keeping values within 78..193 while adding fine detail.
    uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    v ^= v >> 11;
    return static_cast<uint8_t>(128 + 50 * std::sin(x * 0.4) * std::cos(y * 0.3) + (v & 15));
}

// A smooth picture the intra coder reproduces almost exactly.
std::vector<uint8_t> SmoothPicture(int w, int h, int shiftX) {
    // Chroma stays at 128. Luma is a horizontal sine shifted by shiftX plus a ramp of one level
    // per four rows, spanning 70..161.
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(110 + 40 * std::sin((x + shiftX) * 0.15) + y / 4);
    return v;
}

// TextureAt depends only on the integer position, so Picture(w, h, 3) at x equals Picture(w, h, 0)
// at x + 3: an exact whole-pixel pan.
std::vector<uint8_t> Picture(int w, int h, int shiftX) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[static_cast<size_t>(y) * w + x] = TextureAt(x + shiftX, y);
    return v;
}

// Encodes the pictures in order into memory at one fixed quantiser and returns the encoder's
// counts of predicted macroblock decisions. Each picture is copied into a local buffer before
// being handed over.
TPredictedPictureCounts EncodeCounts(const TMPEGVideoEncoder_Config& cfg,
                                     const std::vector<std::vector<uint8_t>>& pics, int32_t quantiser,
                                     bool stillAfterFirst = false) {
    TLargeMemoryStream out;
    TMPEGVideoEncoder enc(&out, cfg);
    enc.SetFixedQuantiser(quantiser);
    enc.BeginEncode();
    for (size_t i = 0; i < pics.size(); ++i) {
        std::vector<uint8_t> planes = pics[i];
        TMPEGVideoEncoder_Picture p;
        p.Image = {MPEGVideoEncoder_ImageFormat_YUV420Planar, cfg.Width, cfg.Height, planes.data(), 0};
        // With stillAfterFirst, every picture after the first is forced to be a P picture marked
        // as a still image, whatever its content.
        if (stillAfterFirst && i > 0) {
            p.ForcePictType = true;
            p.PictType = MPEGVideoEncoder_PictureType_P;
            p.StillImage = true;
        }
        enc.EncodePicture(p);
    }
    enc.EndEncode();
    EXPECT_GT(out.GetSize(), 0);
    return enc.PredictedCounts();
}

TEST(PredictedCoding, StaticPPictureSkipsAllButTheSliceEnds) {
    // 4 x 3 macroblocks: MPEG-2 has a slice per row (2 coded ends each), MPEG-1 one slice per picture.
    struct {
        bool mpeg2;
        int skipped, coded;
    } cases[] = {{true, 6, 6}, {false, 10, 2}};
    for (const auto& c : cases) {
        const auto pic = SmoothPicture(64, 48, 0);
        // Both pictures are identical, so the P picture has nothing new to code. With 12
        // macroblocks, skipped plus coded must total 12 in both cases, and none may be intra.
        const TPredictedPictureCounts n = EncodeCounts(SmallConfig(c.mpeg2, 1, 0), {pic, pic}, 8);
        EXPECT_EQ(n.Skipped, c.skipped) << (c.mpeg2 ? "MPEG-2" : "MPEG-1");
        EXPECT_EQ(n.Forward + n.NoMotion, c.coded);
        EXPECT_EQ(n.Intra, 0);
    }
}

TEST(PredictedCoding, StillPicturesRepeatTheirReference) {
    const TPredictedPictureCounts n = EncodeCounts(
        SmallConfig(true, 3, 0), {Picture(64, 48, 0), Picture(64, 48, 9), Picture(64, 48, 17)}, 4, true);
    EXPECT_EQ(n.Skipped, 12) << "two still P pictures, six interior macroblocks each";
    EXPECT_EQ(n.Forward, 12);
    EXPECT_EQ(n.Intra + n.NoMotion, 0);
}

TEST(PredictedCoding, UniformPanSkipsRunsInBPictures) {
    // I0 B1 P2 panned by 2 pixels a picture: B macroblocks repeat their predecessor's vectors.
    const TPredictedPictureCounts n =
        EncodeCounts(SmallConfig(true, 1, 1),
                     {SmoothPicture(64, 48, 0), SmoothPicture(64, 48, 2), SmoothPicture(64, 48, 4)}, 8);
    // Only loose bounds are checked: at least one skipped macroblock and at least one predicted
    // macroblock of any direction.
    EXPECT_GT(n.Skipped, 0);
    EXPECT_GT(n.Forward + n.Backward + n.Bidirectional, 0);
}

class DecisionFixture : public ::testing::Test {
protected:
    // Kernels are initialised before the function set is filled. The parameters come from the 64 x
    // 48 MPEG-2 config with one P and one B.
    void SetUp() override {
        InitKernels();
        FillFuncSet(fs_);
        params_ = ValidateVideoConfig(SmallConfig(true, 1, 1));
    }
    // Builds a picture by clearing its image and then copying luma row by row from a packed 64 x
    // 48 buffer. Type 0, 1 and 2 stand for I, P and B.
    TMPEGVideoFrameInfoPtr Frame(const std::vector<uint8_t>& luma, uint8_t type, int64_t display) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->Source = std::make_unique<TMPEGVideoEncoder_YUVImage>(params_.ImageFormat);
        f->Source->Clear();
        for (int y = 0; y < 48; ++y)
            std::memcpy(f->Source->YRow(y), luma.data() + y * 64, 64);
        f->PictureType = type;
        f->DisplayNumber = display;
        f->MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
        return f;
    }
    TMPEGVideoEncodeFuncSet fs_{};
    TMPEGVideoEncodeParams params_;
};

TEST_F(DecisionFixture, EqualForwardAndBidirectionalCostsGoBidirectional) {
    const auto a = Picture(64, 48, 0);
    // The B picture is the same texture with a small -2..+2 pattern added. Its two references are
    // identical, so forward and bidirectional predictions cost the same; the tie must go
    // bidirectional, with both recorded costs equal, in all 12 macroblocks.
    auto noisy = a;
    for (size_t i = 0; i < 64 * 48; ++i)
        noisy[i] = static_cast<uint8_t>(noisy[i] + ((i * 7) % 5) - 2);
    auto i0 = Frame(a, 0, 0), p2 = Frame(a, 1, 2), b1 = Frame(noisy, 2, 1);
    b1->Forward = i0;
    b1->Backward = p2;
    TMPEGVideoMacroblockDecider decider(params_, fs_);
    TMPEGVideoMacroblockDecision d;
    decider.Decide(*b1, 1.0, d);
    ASSERT_EQ(d.Macroblocks.size(), 12u);
    for (const TMacroblockInfo& mb : d.Macroblocks) {
        EXPECT_EQ(mb.Flags & (MBInfo_Intra | MBInfo_Forward | MBInfo_Backward),
                  MBInfo_Forward | MBInfo_Backward);
        EXPECT_EQ(mb.Cost[0], mb.Cost[1]);
    }
}

TEST_F(DecisionFixture, UnrelatedContentTurnsIntra) {
    // busy steps by 97 per column and 31 per row modulo 256, while flat is 128 everywhere.
    std::vector<uint8_t> flat(64 * 48, 128), busy(64 * 48);
    for (size_t i = 0; i < busy.size(); ++i)
        busy[i] = static_cast<uint8_t>((i * 97 + (i / 64) * 31) & 0xFF);
    // A flat picture predicted from a busy one: the residual dwarfs the source variance.
    auto ref = Frame(busy, 0, 0), cur = Frame(flat, 1, 1);
    cur->Forward = ref;
    TMPEGVideoMacroblockDecider decider(params_, fs_);
    TMPEGVideoMacroblockDecision d;
    decider.Decide(*cur, 1.0, d);
    for (const TMacroblockInfo& mb : d.Macroblocks)
        EXPECT_TRUE(mb.Flags & MBInfo_Intra);
    // The same flat picture from a flat reference is a zero-vector forward prediction.
    auto flatRef = Frame(flat, 0, 0);
    // The same decider and decision object are reused, so the second Decide must replace the first
    // results in every macroblock.
    cur->Forward = flatRef;
    decider.Decide(*cur, 1.0, d);
    for (const TMacroblockInfo& mb : d.Macroblocks) {
        EXPECT_EQ(mb.Flags & (MBInfo_Intra | MBInfo_Forward), MBInfo_Forward);
        EXPECT_EQ(mb.Vectors[0].X, 0);
        EXPECT_EQ(mb.Vectors[0].Y, 0);
    }
}

TEST_F(DecisionFixture, PannedPictureFindsTheMotion) {
    auto ref = Frame(Picture(64, 48, 0), 0, 0), cur = Frame(Picture(64, 48, 3), 1, 1);
    cur->Forward = ref;
    TMPEGVideoMacroblockDecider decider(params_, fs_);
    TMPEGVideoMacroblockDecision d;
    decider.Decide(*cur, 1.0, d);
    // Content moved 3 pixels left, so the prediction reads 3 pixels to the right: +6 half-pels
    // (the right column has no source for it).
    for (int mby = 0; mby < 3; ++mby)
        for (int mbx = 0; mbx < 3; ++mbx) {
            // Macroblocks are stored row by row, four per row, hence index mby * 4 + mbx.
            const TMacroblockInfo& mb = d.Macroblocks[static_cast<size_t>(mby * 4 + mbx)];
            EXPECT_EQ(mb.Flags & (MBInfo_Intra | MBInfo_Forward), MBInfo_Forward);
            EXPECT_EQ(mb.Vectors[0].X, 6) << mbx << "," << mby;
            EXPECT_EQ(mb.Vectors[0].Y, 0);
            EXPECT_TRUE(mb.Flags & MBInfo_LargeMotion);
        }
    EXPECT_EQ(d.FCode[1][0], 15) << "P pictures carry 15 in the backward f_codes";
}

TEST(PredictedCoding, FCodesFollowTheLargestVector) {
    struct {
        int pictureType;
        bool mpeg2;
        int32_t x, y;
        int fwd[2], bwd[2];
    } cases[] = {
        {1, true, 14, 0, {1, 1}, {15, 15}},   {1, true, 15, -3, {2, 1}, {15, 15}},
        {1, true, -31, 30, {3, 2}, {15, 15}}, {2, true, 15, 0, {2, 1}, {1, 1}},
        {1, false, 3, 20, {2, 2}, {1, 1}},    {0, true, 40, 40, {15, 15}, {15, 15}},
        {2, false, -20, 3, {2, 2}, {1, 1}},
    };
    for (const auto& c : cases) {
        TMPEGVideoMacroblockDecision d;
        // Macroblock 0 carries the case's vector, macroblock 1 is intra with a huge vector that
        // must be ignored, and macroblock 2 is forward with zero vectors.
        d.Macroblocks.resize(3);
        d.Macroblocks[0].Flags = MBInfo_Forward;
        d.Macroblocks[0].Vectors[0].X = c.x;
        d.Macroblocks[0].Vectors[0].Y = c.y;
        d.Macroblocks[1].Flags = MBInfo_Intra; // vectors of intra macroblocks do not count
        d.Macroblocks[1].Vectors[0].X = 200;
        d.Macroblocks[2].Flags = MBInfo_Forward;
        ChooseFCodes(d, c.pictureType, c.mpeg2);
        EXPECT_EQ(d.FCode[0][0], c.fwd[0]) << c.x << "," << c.y;
        EXPECT_EQ(d.FCode[0][1], c.fwd[1]) << c.x << "," << c.y;
        EXPECT_EQ(d.FCode[1][0], c.bwd[0]);
        EXPECT_EQ(d.FCode[1][1], c.bwd[1]);
    }
    // Field vectors count their vertical component doubled.
    TMPEGVideoMacroblockDecision d;
    // A backward field vector with vertical -8 counts as -16, so the backward vertical code rises
    // to 2 while the unused forward one stays 1.
    d.Macroblocks.resize(1);
    d.Macroblocks[0].Flags = MBInfo_Backward;
    d.Macroblocks[0].MotionType = MotionType_Field;
    d.Macroblocks[0].Vectors[1].FY[1] = -8;
    ChooseFCodes(d, 2, true);
    EXPECT_EQ(d.FCode[1][1], 2);
    EXPECT_EQ(d.FCode[0][1], 1);
}

TEST(PredictedCoding, PredictionRoundsLikeADecoder) {
    InitKernels();
    TMPEGVideoEncodeFuncSet fs{};
    FillFuncSet(fs);
    // In a the value rises by 1 per column from 10; in b it rises by 2 per row from 13. Every
    // expected value below can therefore be worked by hand for the macroblock at (0, 0).
    const auto fmt = MakeImageFormat(1, 32, 32, false);
    TMPEGVideoEncoder_YUVImage a(fmt), b(fmt);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            a.YRow(y)[x] = static_cast<uint8_t>(10 + x); // horizontal ramp
            b.YRow(y)[x] = static_cast<uint8_t>(13 + 2 * y);
        }
    // Receives the 16 x 16 luma prediction, read as pred[row * 16 + col].
    alignas(32) uint8_t pred[256];
    TMacroblockInfo mb;
    mb.MotionType = MotionType_Frame;
    // Vectors are in half-pels. Case 2: (3, 2) reads x + 1.5 and y + 1, so row 2, column 4
    // averages a at x 5 and 6. Case 4: zero vectors at (1, 1) average a = 11 with b = 15. Case 5
    // first forms b's vertical half-pel (13 + 15 + 1) >> 1 = 14, then averages it with a's 11 to
    // get 13.
    struct {
        uint16_t flags;
        int32_t ax, ay, bx, by;
        int row, col;
        int expected;
    } cases[] = {
        {MBInfo_Forward, 1, 0, 0, 0, 0, 0, 11},             // (10 + 11 + 1) >> 1
        {MBInfo_Forward, 3, 2, 0, 0, 2, 4, 10 + 1 + 4 + 1}, // (15 + 16 + 1) >> 1 at x 1.5 + 4, row 3
        {MBInfo_Backward, 0, 1, 0, 1, 5, 0, (13 + 10 + 13 + 12 + 1) / 2}, // (23 + 25 + 1) >> 1 = 24
        {MBInfo_Forward | MBInfo_Backward, 0, 0, 0, 0, 1, 1, (11 + 15 + 1) >> 1},
        {MBInfo_Forward | MBInfo_Backward, 1, 0, 0, 1, 0, 0, (11 + 14 + 1) >> 1}, // q interpolated first
    };
    for (const auto& c : cases) {
        mb.Flags = c.flags;
        mb.Vectors[0].X = c.ax;
        mb.Vectors[0].Y = c.ay;
        mb.Vectors[1].X = c.bx;
        mb.Vectors[1].Y = c.by;
        PredictLuma(fs, mb, &a, &b, 0, 0, pred);
        EXPECT_EQ(pred[c.row * 16 + c.col], c.expected) << "flags " << c.flags;
    }
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

TEST(PredictedDecision, FieldsMovingApartGetFieldPrediction) {
    InitKernels();
    TMPEGVideoEncodeFuncSet fs{};
    FillFuncSet(fs);
    // 64 x 64 interlaced MPEG-2 gives 4 x 4 macroblocks, so the row stride below is again 4.
    TMPEGVideoEncoder_Config cfg = SmallConfig(true, 1, 0);
    cfg.Width = 64;
    cfg.Height = 64;
    cfg.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Interlace;
    const TMPEGVideoEncodeParams params = ValidateVideoConfig(cfg);
    auto make = [&](int bottomShift, int64_t display) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->Source = std::make_unique<TMPEGVideoEncoder_YUVImage>(params.ImageFormat);
        f->Source->Clear();
        // Busy detail, so a mismatched field costs more than the field searches' threshold.
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                // Odd lines, the bottom field, are sampled bottomShift pixels further right; even
                // lines do not move.
                const int sx = x + ((y & 1) ? bottomShift : 0);
                f->Source->YRow(y)[x] =
                    static_cast<uint8_t>(TextureAt(sx, y) + (TextureAt(3 * sx + 7, y) & 0x3F) - 32);
            }
        f->PictureType = display ? 1 : 0;
        f->DisplayNumber = display;
        f->MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
        return f;
    };
    // The top field stands still, the bottom field moves 4 pixels left.
    auto ref = make(0, 0), cur = make(4, 1);
    cur->Forward = ref;
    TMPEGVideoMacroblockDecider decider(params, fs);
    TMPEGVideoMacroblockDecision d;
    decider.Decide(*cur, 1.0, d);
    // Twelve macroblocks are checked (three columns, four rows), and the final count requires all
    // to be field predicted. The top field must come from the top field with no motion, and the
    // bottom field from the bottom field with 8 half-pels, matching the 4-pixel shift.
    int fieldPredicted = 0;
    for (int mby = 0; mby < 4; ++mby)
        for (int mbx = 0; mbx < 3; ++mbx) { // the right column has no source for the moved field
            const TMacroblockInfo& mb = d.Macroblocks[static_cast<size_t>(mby * 4 + mbx)];
            ASSERT_FALSE(mb.Flags & MBInfo_Intra) << mbx << "," << mby;
            if (mb.MotionType != MotionType_Field) continue;
            ++fieldPredicted;
            const TMacroblockVectors& v = mb.Vectors[0];
            EXPECT_EQ(v.FieldSelect[0], 0);
            EXPECT_EQ(v.FieldSelect[1], 1);
            EXPECT_EQ(v.FX[0], 0);
            EXPECT_EQ(v.FX[1], 8);
            EXPECT_EQ(v.FY[0], 0);
            EXPECT_EQ(v.FY[1], 0);
            EXPECT_TRUE(mb.Flags & MBInfo_LargeMotion);
        }
    EXPECT_EQ(fieldPredicted, 12);
    // As a P picture it must still carry 15 in its backward horizontal f_code.
    EXPECT_EQ(d.FCode[1][0], 15);
}

} // namespace
} // namespace korvane


namespace korvane {
namespace {

TEST(PredictedRateStatistics, RecordsCarryTheChosenStatisticAndFlags) {
    TMPEGVideoMacroblockDecision d;
    d.Macroblocks.resize(3);
    // Macroblock 0 is intra with field DCT, 1 is bidirectional with large motion, and 2 is forward
    // with no residual and zero statistics. Each record must keep exactly one rate flag from
    // these, plus the four statistics and a weight of 1.0.
    d.Macroblocks[0].Flags = MBInfo_Intra | MBInfo_FieldDCT;
    d.Macroblocks[0].Stats = {900.5f, 400.0f, 100.0f, 123456};
    d.Macroblocks[1].Flags = MBInfo_Forward | MBInfo_Backward | MBInfo_LargeMotion;
    d.Macroblocks[1].Stats = {30.0f, 12.0f, 3.0f, 2048};
    d.Macroblocks[2].Flags = MBInfo_Forward | MBInfo_NoResidual;
    std::vector<TMacroblockRateStats> out(7); // resized to the picture
    DecisionRateStatistics(d, out);
    ASSERT_EQ(out.size(), 3u);
    const uint16_t flags[3] = {kRateMbIntra, kRateMbLargeMotion, kRateMbNoResidual};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].flags, flags[i]) << i;
        EXPECT_EQ(out[i].varianceSum, d.Macroblocks[i].Stats.VarianceSum);
        EXPECT_EQ(out[i].hiVariance, d.Macroblocks[i].Stats.Hi);
        EXPECT_EQ(out[i].loVariance, d.Macroblocks[i].Stats.Lo);
        EXPECT_EQ(out[i].energy, d.Macroblocks[i].Stats.SumSq);
        EXPECT_EQ(out[i].w, 1.0);
    }
}

} // namespace
} // namespace korvane
