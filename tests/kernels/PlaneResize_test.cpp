// The plane resampler: its loops against a direct two-pass sum over the same
// contribution tables, and every SIMD set against the plain loops, bit for bit:
// random planes, every kernel, odd widths that leave SIMD tails, shrinking and
// enlarging, strided views and single fields.
#include "KernelTestUtil.h"
#include "filters/PlaneResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

using namespace korvane;
using korvane::test::SimdSets;

namespace {

// A plane with spare bytes right of every row (stride > width) filled with noise,
// and nothing readable after the last row's last byte but what the vector holds.
struct Plane {
    int32_t w, h, stride;
    std::vector<uint8_t> bytes;
    Plane(int32_t w_, int32_t h_, uint32_t seed, int32_t spare = 0)
        : w(w_), h(h_), stride(w_ + spare), bytes(size_t(w_ + spare) * (h_ - 1) + w_) {
        std::mt19937 rng(seed);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
    }
    TPlaneView View() { return {bytes.data(), stride, w, h}; }
    std::vector<uint8_t> Visible() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < h; ++y)
            out.insert(out.end(), bytes.begin() + size_t(y) * stride, bytes.begin() + size_t(y) * stride + w);
        return out;
    }
};

uint8_t Round(int64_t sum) {
    return static_cast<uint8_t>(std::clamp<int64_t>((sum + 8192) >> 14, 0, 255));
}

// One pass written out over a table: across (each row) or down (each column) of
// a w x h picture, each sample rounded to a byte.
std::vector<uint8_t> Pass(const std::vector<uint8_t>& in, int32_t w, int32_t h, const TResizeContrib& c,
                          bool across) {
    const int32_t ow = across ? c.TargetCount : w, oh = across ? h : c.TargetCount;
    std::vector<uint8_t> out(size_t(ow) * oh);
    for (int32_t y = 0; y < oh; ++y)
        for (int32_t x = 0; x < ow; ++x) {
            const int32_t i = across ? x : y;
            int64_t sum = 0;
            for (int32_t k = 0; k < c.Count[i]; ++k) {
                const int32_t j = c.First[i] + k;
                sum += int64_t(c.Weights[c.Offset[i] + k]) *
                       (across ? in[size_t(y) * w + j] : in[size_t(j) * w + x]);
            }
            out[size_t(y) * ow + x] = Round(sum);
        }
    return out;
}

// The two passes over the tables, down first when the height shrinks (fewer rows
// for the pass across), across first otherwise; a kept size skips its pass.
std::vector<uint8_t> Reference(const TPlaneView& src, int32_t dw, int32_t dh, int32_t kernel) {
    const TResizeFilterInfo& direct = ResizeFilterInfo(kernel);
    const TResizeFilterInfo& info = direct.Weight ? direct : ResizeFilterInfo(ResizeKernel_Triangle);
    TResizeContrib h, v;
    BuildResizeContrib(h, src.Width, dw, info);
    BuildResizeContrib(v, src.Height, dh, info);
    std::vector<uint8_t> pic;
    for (int32_t y = 0; y < src.Height; ++y)
        pic.insert(pic.end(), src.Row(y), src.Row(y) + src.Width);
    int32_t w = src.Width, ht = src.Height;
    auto across = [&] {
        if (w != dw) pic = Pass(pic, w, ht, h, true);
        w = dw;
    };
    auto down = [&] {
        if (ht != dh) pic = Pass(pic, w, ht, v, false);
        ht = dh;
    };
    if (dh < src.Height) {
        down();
        across();
    } else {
        across();
        down();
    }
    return pic;
}

constexpr std::array<std::array<int32_t, 4>, 11> Shapes = {{{720, 24, 352, 12},
                                                            {64, 40, 64, 17},
                                                            {500, 30, 37, 4},
                                                            {97, 61, 45, 29},
                                                            {45, 29, 97, 61},
                                                            {33, 35, 17, 35},
                                                            {17, 9, 17, 40},
                                                            {361, 7, 175, 13},
                                                            {3, 2, 1, 1},
                                                            {64, 3, 63, 2},
                                                            {9, 9, 31, 5}}};

} // namespace

TEST(PlaneResize, EverySetMatchesTheDirectSums) {
    std::vector<TKernelSet> sets = SimdSets();
    sets.insert(sets.begin(), TKernelSet::C);
    uint32_t seed = 1;
    for (TKernelSet set : sets) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet fs;
        FillResizeFuncSet(fs, set);
        if (set != TKernelSet::C) {
            ASSERT_NE(fs.PlaneRow, fs.PlainPlaneRow);
            ASSERT_NE(fs.PlaneColumn, fs.PlainPlaneColumn);
        }
        TPlaneResampler resampler;
        for (int32_t k = 0; k < ResizeKernel_Count; ++k)
            for (const auto& [sw, sh, dw, dh] : Shapes)
                for (int32_t spare : {0, 13}) {
                    Plane src(sw, sh, seed++, spare), dst(dw, dh, 7, spare);
                    const std::vector<uint8_t> want = Reference(src.View(), dw, dh, k);
                    resampler.Resample(dst.View(), src.View(), k, &fs);
                    ASSERT_EQ(dst.Visible(), want) << ResizeFilterInfo(k).Name << " " << sw << "x" << sh
                                                   << ">" << dw << "x" << dh << " spare " << spare;
                }
    }
}

// One field of an interlaced plane into one field of the target, the other rows
// untouched: the SIMD loops give the plain loops' bytes and leave the other field.
TEST(PlaneResize, FieldsMatchThePlainLoops) {
    TResizeFuncSet plain;
    FillResizeFuncSet(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet simd;
        FillResizeFuncSet(simd, set);
        TPlaneResampler a, b;
        for (int32_t field : {0, 1}) {
            Plane src(721, 37, 40 + field, 3), da(353, 19, 9, 5), db(353, 19, 9, 5);
            a.Resample(da.View().Rows(field, 2), src.View().Rows(field, 2), ResizeKernel_Triangle, &plain);
            b.Resample(db.View().Rows(field, 2), src.View().Rows(field, 2), ResizeKernel_Triangle, &simd);
            ASSERT_EQ(da.bytes, db.bytes) << "field " << field;
            EXPECT_EQ(da.View().Row(1 - field)[0], Plane(353, 19, 9, 5).View().Row(1 - field)[0]);
        }
    }
}

// Alternating 0 and 255 drive the negative lobes past both ends of the byte range.
TEST(PlaneResize, ClampsMatchAtValueExtremes) {
    TResizeFuncSet plain;
    FillResizeFuncSet(plain, TKernelSet::C);
    for (TKernelSet set : SimdSets()) {
        SCOPED_TRACE(KernelSetName(set));
        TResizeFuncSet simd;
        FillResizeFuncSet(simd, set);
        for (int32_t k : {int32_t(ResizeKernel_Lanczos3), int32_t(ResizeKernel_Mitchell),
                          int32_t(ResizeKernel_Sine3), int32_t(ResizeKernel_BattleLemarie)})
            for (const auto& [sw, sh, dw, dh] : {std::array{81, 50, 37, 23}, std::array{37, 23, 81, 50}}) {
                Plane src(sw, sh, 0), a(dw, dh, 0), b(dw, dh, 0);
                for (int32_t y = 0; y < sh; ++y)
                    for (int32_t x = 0; x < sw; ++x)
                        src.bytes[size_t(y) * sw + x] = ((x + y) % 2) ? 255 : 0;
                TPlaneResampler().Resample(a.View(), src.View(), k, &plain);
                TPlaneResampler().Resample(b.View(), src.View(), k, &simd);
                ASSERT_EQ(a.bytes, b.bytes) << ResizeFilterInfo(k).Name;
                EXPECT_EQ(a.bytes, Reference(src.View(), dw, dh, k)) << ResizeFilterInfo(k).Name;
            }
    }
}

// One resampler serves planes of several sizes in turn (luma, chroma, fields): its
// kept tables must always be the ones of the geometry at hand, also when the
// horizontal table is found in the slot the vertical one would take next.
TEST(PlaneResize, KeptTablesFollowTheGeometry) {
    TPlaneResampler resampler;
    const std::array<std::array<int32_t, 4>, 7> order = {{{720, 16, 352, 8},
                                                          {360, 8, 176, 4},
                                                          {99, 12, 50, 6},
                                                          {720, 15, 352, 7},
                                                          {360, 8, 176, 4},
                                                          {720, 16, 352, 8},
                                                          {99, 15, 50, 6}}};
    uint32_t seed = 100;
    for (int round = 0; round < 2; ++round)
        for (const auto& [sw, sh, dw, dh] : order) {
            Plane src(sw, sh, seed++), dst(dw, dh, 0);
            resampler.Resample(dst.View(), src.View(), ResizeKernel_Triangle);
            ASSERT_EQ(dst.bytes, Reference(src.View(), dw, dh, ResizeKernel_Triangle))
                << sw << "x" << sh << ">" << dw << "x" << dh << " round " << round;
        }
}
