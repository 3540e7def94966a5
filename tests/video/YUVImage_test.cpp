/*
 * Tests the YUV picture store: plane sizes rounded up to multiples of 16, stores shared by several
 * images with a count, recycling of large stores, and SetPicture/GetPicture from planar, packed
 * YUYV and BGR input. SetCode turns SetPicture's YUV error into a plain code, so tables of cases
 * can be compared against expected codes. Every conversion uses the single C kernel table that
 * Funcs builds once and hands to each call.
 */
#include "base/MPEGError.h"
#include "video/YUVImage.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace korvane {
namespace {

// The table is built on first use. InitKernels runs before FillFuncSetFor fills the table with the
// C kernels, and every test then gets the same instance.
const TMPEGVideoEncodeFuncSet& Funcs() {
    static TMPEGVideoEncodeFuncSet fs = [] {
        TMPEGVideoEncodeFuncSet f{};
        InitKernels();
        FillFuncSetFor(f, TKernelSet::C, false);
        return f;
    }();
    return fs;
}

// Gives 0 when SetPicture accepts the descriptor and the exception's Code when it throws
// EMPEGVideoEncoderYUVError. Any other exception passes through to the test. No colour tables are
// passed.
uint32_t SetCode(TMPEGVideoEncoder_YUVImage& image, const TMPEGVideoEncoder_ImageDescriptor& d) {
    try {
        image.SetPicture(d, nullptr, Funcs());
        return 0;
    } catch (const EMPEGVideoEncoderYUVError& e) {
        return e.Code;
    }
}

// Builds tightly packed Y, Cb and Cr planes, where vf is the vertical chroma factor (2 for 4:2:0,
// 1 for 4:2:2). For example, 360x248 with vf 2 gives 89280 + 2*180*124 = 133920 bytes. The fill
// i*7+3 wraps modulo 256, so neighbouring bytes differ.
std::vector<uint8_t> Planar(int w, int h, int vf) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / vf));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

TEST(YUVImage, PlaneLayoutAndSharedStore) {
    // The 360x248 picture is stored as 368x256, each side rounded up to a multiple of 16. 4:2:2
    // halves the chroma width to 184 but keeps all 256 rows.
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_422, 360, 248, false));
    EXPECT_EQ(a.Stride(0), 368);
    EXPECT_EQ(a.Rows(0), 256);
    EXPECT_EQ(a.Stride(1), 184);
    EXPECT_EQ(a.Rows(1), 256);
    // The planes follow one another in one block: Cb starts after the 368*256 luma bytes, and Cr
    // after the 184*256 Cb bytes.
    EXPECT_EQ(a.Cb(), a.Y() + 368 * 256);
    EXPECT_EQ(a.Cr(), a.Cb() + 184 * 256);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.Y()) % 32, 0u);
    EXPECT_EQ(a.ShareCount(), 1);
    {
        // b views the same store, so the count becomes 2 and a write through b shows up in a. The
        // count drops back to 1 when b leaves the block.
        auto b = TMPEGVideoEncoder_YUVImage::CreateShared(a);
        EXPECT_EQ(a.ShareCount(), 2);
        EXPECT_EQ(b->Y(), a.Y());
        b->Y()[5] = 77;
        EXPECT_EQ(a.Y()[5], 77);
    }
    EXPECT_EQ(a.ShareCount(), 1);
}

// Large pictures share 2 MiB slabs: many pictures alive at once, of two sizes,
// released and taken again in mixed order, never overlap, stay aligned and keep
// their contents; far more than the pool keeps (the slab release path) works too.
TEST(YUVImage, RecycledStoresNeverOverlap) {
    const TMPEGVideoEncoder_ImageFormat sizes[] = {
        MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, 720, 480, false),
        MakeImageFormat(MPEGVideoEncoder_YUVFormat_422, 1280, 720, false),
    };
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<TMPEGVideoEncoder_YUVImage>> images;
        // Rounds 0 and 1 keep 24 pictures alive; round 2 keeps 160.
        const int count = round == 2 ? 160 : 24; // 160 x 0.5-1.8 MiB is past the pool's bound
        for (int i = 0; i < count; ++i) {
            images.push_back(std::make_unique<TMPEGVideoEncoder_YUVImage>(sizes[i % 2]));
            auto& im = *images.back();
            ASSERT_EQ(reinterpret_cast<uintptr_t>(im.Y()) % 32, 0u);
            // Each store is filled with the low byte of its index, so any overlap between two live
            // stores shows up as a wrong byte in the check below.
            std::memset(im.Y(), i & 0xFF, im.BufferSize());
            // When i is a multiple of 3, image i/2 is freed, so freed stores can be taken again by
            // later pictures. For example, i=9 frees image 4, and i=0 frees the picture just made.
            if (i % 3 == 0) images[static_cast<size_t>(i) / 2].reset(); // release some early
        }
        std::vector<std::pair<uintptr_t, uintptr_t>> spans;
        for (size_t i = 0; i < images.size(); ++i) {
            if (!images[i]) continue;
            const auto& im = *images[i];
            // Samples every 4093rd byte instead of reading all of it.
            for (size_t k = 0; k < im.BufferSize(); k += 4093)
                ASSERT_EQ(im.Y()[k], static_cast<uint8_t>(i & 0xFF)) << i << " " << k;
            spans.emplace_back(reinterpret_cast<uintptr_t>(im.Y()),
                               reinterpret_cast<uintptr_t>(im.Y()) + im.BufferSize());
        }
        // After sorting by start address, each span must end at or before the next one begins;
        // only then do no two live stores share bytes.
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            EXPECT_LE(spans[i - 1].second, spans[i].first);
    }
}

TEST(YUVImage, FormatZeroGivesBlack) {
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, 32, 16, false));
    // Filling with 9 first shows that SetPicture overwrote the whole store.
    std::fill(a.Y(), a.Y() + a.BufferSize(), 9);
    // A value-initialised descriptor is accepted and writes luma 0 and chroma 128.
    ASSERT_EQ(SetCode(a, {}), 0u);
    EXPECT_EQ(a.Y()[0], 0);
    EXPECT_EQ(a.Y()[32 * 16 - 1], 0);
    EXPECT_EQ(a.Cb()[0], 128);
    // 32x16 4:2:0 has 16x8 chroma, so index 127 is the last chroma byte.
    EXPECT_EQ(a.Cr()[16 * 8 - 1], 128);
}

TEST(YUVImage, SizeAndFormatChecks) {
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, 352, 240, false));
    auto pixels = Planar(352, 240, 2);
    struct {
        int32_t format, w, h;
        bool pixels;
        uint32_t code;
    } cases[] =
        {
            {3, 352, 240, true, 0},          {3, 350, 240, true, 0xD0612029},
            {3, 352, 248, true, 0xD0612029}, {3, 352, 240, false, 0xD0612029},
            {4, 352, 240, true, 0xD0612029}, // 4:2:2 planar into a 4:2:0 picture
            {5, 352, 240, true, 0xD0612029}, // no such format
        };
    // Only format 3 at the picture's own 352x240 with pixels is accepted. Each other case changes
    // one thing from that: the width, the height, a null pixel pointer, format 4 or format 5. All
    // of them give the same code. The stride is 0 throughout.
    for (const auto& c : cases) {
        TMPEGVideoEncoder_ImageDescriptor d{c.format, c.w, c.h, c.pixels ? pixels.data() : nullptr, 0};
        EXPECT_EQ(SetCode(a, d), c.code) << c.format << " " << c.w << "x" << c.h;
    }
}

TEST(YUVImage, EncodedSizeCopiesRowsAndKeepsTheMargin) {
    // 360 x 248 is coded in a 368 x 256 store.
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, 360, 248, false));
    auto src = Planar(360, 248, 2);
    ASSERT_EQ(SetCode(a, {3, 360, 248, src.data(), 0}), 0u);
    // The source is tightly packed, so pixel (row, col) is at row*360 + col.
    EXPECT_EQ(a.YRow(10)[17], src[10 * 360 + 17]);
    EXPECT_EQ(a.YRow(247)[359], src[247 * 360 + 359]);
    // Column 360 lies in the padding of the 368-wide rows, and row 250 in padding rows 248 to 255.
    // Both stay 0.
    EXPECT_EQ(a.YRow(10)[360], 0);
    EXPECT_EQ(a.YRow(250)[0], 0);
    // Cb starts after 360*248 luma bytes and Cr after a further 180*124 bytes, because 4:2:0
    // halves both chroma sides.
    const size_t cb = 360 * 248, cr = cb + 180 * 124;
    EXPECT_EQ(a.CbRow(3)[5], src[cb + 3 * 180 + 5]);
    EXPECT_EQ(a.CrRow(123)[179], src[cr + 123 * 180 + 179]);
    // Chroma padding stays 128. Column 180 is past the 180-pixel chroma width, and row 127 is past
    // the 124 coded chroma rows of the 128 stored.
    EXPECT_EQ(a.CrRow(123)[180], 128);
    EXPECT_EQ(a.CbRow(127)[0], 128);

    // Reading it back gives the source again.
    std::vector<uint8_t> back(src.size());
    // Reading back with the same planar descriptor copies only the coded area, so back matches src
    // byte for byte.
    a.GetPicture({3, 360, 248, back.data(), 0}, nullptr, Funcs());
    EXPECT_EQ(back, src);
}

TEST(YUVImage, PackedYUYVInto422IsACopy) {
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_422, 16, 16, false));
    std::vector<uint8_t> packed(16 * 16 * 2);
    for (size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(SetCode(a, {MPEGVideoEncoder_ImageFormat_YUYV, 16, 16, packed.data(), 32}), 0u);
    // Y0 Cb Y1 Cr
    EXPECT_EQ(a.YRow(2)[4], packed[2 * 32 + 8]);
    EXPECT_EQ(a.YRow(2)[5], packed[2 * 32 + 10]);
    EXPECT_EQ(a.CbRow(2)[2], packed[2 * 32 + 9]);
    EXPECT_EQ(a.CrRow(2)[2], packed[2 * 32 + 11]);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// Solid BGR pictures pass through the default colour tables. The expected values are video range,
// within 1: white gives Y 235, black gives Y 16, and pure red gives Y 81, Cb 90, Cr 240.
TEST(YUVImage, RGBPicturesGoThroughTheColourTables) {
    TMPEGVideoEncoder_ColorTables tables;
    BuildColorTables(kColorCoefficientsDefault, tables);
    TMPEGVideoEncoder_YUVImage a(MakeImageFormat(MPEGVideoEncoder_YUVFormat_420, 16, 16, false));
    struct {
        uint8_t b, g, r;
        int y, cb, cr;
    } cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128}, {0, 0, 255, 81, 90, 240}};
    for (const auto& c : cases) {
        std::vector<uint8_t> bgr(16 * 16 * 3);
        for (size_t i = 0; i < bgr.size(); i += 3) {
            bgr[i] = c.b;
            bgr[i + 1] = c.g;
            bgr[i + 2] = c.r;
        }
        // BGR24 has a stride of 16*3 = 48 bytes.
        a.SetPicture({MPEGVideoEncoder_ImageFormat_BGR24, 16, 16, bgr.data(), 48}, &tables, Funcs());
        EXPECT_NEAR(a.YRow(7)[9], c.y, 1) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_NEAR(a.CbRow(3)[4], c.cb, 1);
        EXPECT_NEAR(a.CrRow(3)[4], c.cr, 1);
        // And back to RGB for previews.
        std::vector<uint8_t> back(16 * 16 * 4);
        // BGRX32 has a stride of 64 bytes. Bytes 8 to 10 of row 5 are pixel 2's B, G and R, and
        // byte 11 is X. The 3-step tolerance allows for rounding in both directions.
        a.GetPicture({MPEGVideoEncoder_ImageFormat_BGRX32, 16, 16, back.data(), 64}, &tables, Funcs());
        EXPECT_NEAR(back[5 * 64 + 8], c.b, 3);
        EXPECT_NEAR(back[5 * 64 + 9], c.g, 3);
        EXPECT_NEAR(back[5 * 64 + 10], c.r, 3);
    }
}

} // namespace
} // namespace korvane
