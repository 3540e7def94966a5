// The row bands the picture filters run on: every row once, errors raised to the
// caller, and every banded filter giving the same bytes on any number of threads.
#include "FilterTestSupport.h"
#include "filters/ColorCorrectionMachine.h"
#include "filters/PictureFilters.h"
#include "filters/RowBands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

using namespace korvane;
using namespace korvane::test;

namespace {

// Restores the default worker count at the end of a test.
struct RestoreThreads {
    int32_t workers = PictureFilterThreads();
    ~RestoreThreads() { SetPictureFilterThreads(workers); }
};

TDIB Noisy(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    return MakePicture(w, h, [&](int32_t x, int32_t y, int32_t c) {
        return uint8_t(std::clamp<int32_t>(40 + x + 2 * y + 30 * c + int32_t(rng() % 15), 0, 255));
    });
}

TColorProgramOperation
Op(TVideoFilter_ColorCorrection_Method m, std::array<long double, 5> p,
   TVideoFilter_ColorCorrection_ColorSpace s = VideoFilter_ColorCorrection_ColorSpace_Filter) {
    TColorProgramOperation op;
    op.ColorSpace = s;
    op.Method = m;
    op.Params = p;
    return op;
}

} // namespace

TEST(RowBands, EveryRowOnceOnAnyNumberOfThreads) {
    RestoreThreads restore;
    for (int32_t workers : {0, 1, 3})
        for (int32_t h : {0, 1, 15, 16, 31, 32, 100, 481}) {
            SetPictureFilterThreads(workers);
            std::vector<std::atomic<int32_t>> seen(static_cast<size_t>(h));
            ForEachRowBand(h, [&](int32_t y0, int32_t y1) {
                ASSERT_LE(0, y0);
                ASSERT_LE(y0, y1);
                ASSERT_LE(y1, h);
                for (int32_t y = y0; y < y1; ++y)
                    ++seen[size_t(y)];
            });
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(seen[size_t(y)].load(), 1) << "workers " << workers << " h " << h << " row " << y;
        }
}

TEST(RowBands, AnErrorInABandReachesTheCaller) {
    RestoreThreads restore;
    SetPictureFilterThreads(2);
    EXPECT_THROW(ForEachRowBand(200,
                                [](int32_t y0, int32_t y1) {
                                    if (y0 <= 150 && 150 < y1) throw std::runtime_error("band");
                                }),
                 std::runtime_error);
    // The workers are free again afterwards.
    std::atomic<int32_t> rows{0};
    ForEachRowBand(200, [&](int32_t y0, int32_t y1) { rows += y1 - y0; });
    EXPECT_EQ(rows.load(), 200);
}

// Each banded filter on a picture tall enough for many bands, on 0, 1 and 3 worker
// threads: the same bytes every time.
TEST(RowBands, FiltersGiveTheSameBytesOnAnyNumberOfThreads) {
    RestoreThreads restore;
    const TDIB prev = Noisy(131, 97, 1), cur = Noisy(131, 97, 2), next = Noisy(131, 97, 3);
    using F = std::function<void(TDIB&)>;
    auto program = [&](std::vector<TColorProgramOperation> ops) -> F {
        return [ops, &prev, &next](TDIB& d) {
            TColorCorrectionMachine m;
            for (const auto& op : ops)
                m.AddOperation(op);
            m.Build();
            m.Run(d, &prev, 5, false, &next);
        };
    };
    const std::vector<std::pair<const char*, F>> filters = {
        {"spatial r1", [](TDIB& d) { SpatialNoiseReduction(d, 20, 1, false); }},
        {"spatial r3 fields", [](TDIB& d) { SpatialNoiseReduction(d, 60, 3, true); }},
        {"temporal", [&](TDIB& d) { TemporalNoiseReduction(d, &prev, &next, 20, false, false); }},
        {"temporal hq", [&](TDIB& d) { TemporalNoiseReduction(d, &prev, &next, 30, true, true); }},
        {"basic colour", program({Op(VideoFilter_ColorCorrection_Method_Easy, {10, 20, 30, 15, -15},
                                     VideoFilter_ColorCorrection_ColorSpace_Easy)})},
        {"hsv saturation", program({Op(VideoFilter_ColorCorrection_Method_Chroma, {40, 0, 0, 0, 0},
                                       VideoFilter_ColorCorrection_ColorSpace_HSV)})},
        {"tape clean-up program",
         program({Op(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, {20, 1, 0, 0, 0}),
                  Op(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, {20, 0, 0, 0, 0}),
                  Op(VideoFilter_ColorCorrection_Method_Easy, {10, 20, 30, 15, -15},
                     VideoFilter_ColorCorrection_ColorSpace_Easy)})},
    };
    for (const auto& [name, filter] : filters) {
        SetPictureFilterThreads(0);
        TDIB want = cur;
        filter(want);
        EXPECT_FALSE(SamePicture(want, cur)) << name; // it did filter
        for (int32_t workers : {1, 3}) {
            SetPictureFilterThreads(workers);
            TDIB got = cur;
            filter(got);
            EXPECT_TRUE(SamePicture(got, want)) << name << " on " << workers << " workers";
        }
    }
}

// Frame after frame, the temporal step takes the current picture from its cache
// when it already ran the steps before on it as the next neighbour; the results
// must be those of a machine that computes everything afresh for each frame, also
// when a frame arrives different from the neighbour given before.
TEST(TemporalCache, CachedCurrentPicturesGiveTheFreshResults) {
    const std::vector<TColorProgramOperation> ops = {
        Op(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction, {30, 1, 0, 0, 0}),
        Op(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D, {30, 0, 0, 0, 0}),
        Op(VideoFilter_ColorCorrection_Method_Brightness, {20, 0, -10, 0, 0},
           VideoFilter_ColorCorrection_ColorSpace_RGB)};
    std::vector<TDIB> sources;
    for (uint32_t i = 0; i < 6; ++i)
        sources.push_back(Noisy(67, 41, 10 + i));
    const TDIB other = Noisy(67, 41, 99);
    TColorCorrectionMachine running;
    for (const auto& op : ops)
        running.AddOperation(op);
    running.Build();
    for (int64_t n = 0; n < 6; ++n) {
        // Frame 3 arrives as another picture than the next neighbour given with frame 2.
        const TDIB& source = n == 3 ? other : sources[size_t(n)];
        const TDIB* previous = n > 0 ? &sources[size_t(n - 1)] : nullptr;
        const TDIB* next = n < 5 ? &sources[size_t(n + 1)] : nullptr;
        TDIB got = source;
        running.Run(got, previous, n, false, next);
        TColorCorrectionMachine fresh;
        for (const auto& op : ops)
            fresh.AddOperation(op);
        fresh.Build();
        TDIB want = source;
        // The fresh machine's previous neighbour is what the running one cached
        // for frame n - 1: that frame's own picture.
        const TDIB* freshPrevious = n == 4 ? &other : previous;
        fresh.Run(want, freshPrevious, n, false, next);
        EXPECT_TRUE(SamePicture(got, want)) << "frame " << n;
        EXPECT_FALSE(SamePicture(got, source)) << "frame " << n;
    }
}
