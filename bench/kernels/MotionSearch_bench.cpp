// Motion search speed per mode at 720 × 480: one picture searched against one
// reference per iteration (items = pictures).
#include "video/motion/MotionSearch.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

using namespace korvane;

namespace {

// Both sizes are multiples of 16, so the search loops cover 45 × 30 = 1350 blocks per picture.
constexpr int32_t kW = 720, kH = 480;

// Smooth random texture panned by (dx, dy) with noise, like a camera pan.
std::vector<uint8_t> Plane(int dx, int dy, uint32_t noiseSeed) {
    std::vector<uint8_t> p(static_cast<size_t>(kW) * kH);
    // The grid seed is fixed, so both planes share one texture; only the pan and the noise seed
    // differ.
    std::mt19937 grid(1), noise(noiseSeed);
    std::vector<int> g(64 * 64);
    // A 64 × 64 grid of levels 20..219, one value per 16-pixel cell.
    for (auto& v : g) v = 20 + static_cast<int>(grid() % 200);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Adding 64 keeps coordinates non-negative for negative pans, so >> and & act as floor
            // and modulo; y = 0 with dy = -5 gives Y = 59.
            const int X = x + dx + 64, Y = y + dy + 64;
            const int gx = X >> 4, gy = Y >> 4, fx = X & 15, fy = Y & 15;
            // Indices wrap at 63, so the texture tiles every 1024 pixels and any pan stays inside
            // the grid.
            auto at = [&](int a, int b) { return g[(b & 63) * 64 + (a & 63)]; };
            // Bilinear interpolation whose weights total 16 × 16 = 256, hence the division; the
            // noise then adds -3..3.
            const int top = at(gx, gy) * (16 - fx) + at(gx + 1, gy) * fx;
            const int bottom = at(gx, gy + 1) * (16 - fx) + at(gx + 1, gy + 1) * fx;
            p[y * kW + x] = static_cast<uint8_t>(std::clamp((top * (16 - fy) + bottom * fy) / 256 +
                                                                static_cast<int>(noise() % 7) - 3, 0, 255));
        }
    return p;
}

void Search(benchmark::State& st, uint8_t speed, bool interlaced, TKernelSet set) {
    TMPEGVideoEncodeFuncSet fs;
    FillFuncSetFor(fs, set, true);
    // The current plane is the reference panned by (7, -5), giving every block a known true
    // motion.
    const auto refY = Plane(0, 0, 2), curY = Plane(7, -5, 3);
    // Flat grey chroma at 360 × 240, shared by Cb and Cr, with stride kW / 2.
    const std::vector<uint8_t> chroma(kW * kH / 4, 128);
    auto make = [&](const std::vector<uint8_t>& y, int64_t n) {
        TMotionSearchPicture p;
        p.Y = y.data();
        p.Cb = p.Cr = chroma.data();
        p.YStride = kW;
        p.CStride = kW / 2;
        p.Width = kW;
        p.Height = kH;
        // Reference and current are three display positions apart.
        p.DisplayNumber = n;
        return p;
    };
    TMotionSearchParams params;
    params.Speed = speed;
    params.Interlaced = interlaced;
    for (auto _ : st) {
        // Fresh frames each picture: buffer creation is part of the cost.
        TMotionSearchFrame ref(make(refY, 0)), cur(make(curY, 3));
        // A new search object per iteration, built over the two frames made above.
        auto search = CreateMotionSearch(fs, ref, cur, params);
        for (int32_t y = 0; y < kH; y += 16)
            for (int32_t x = 0; x < kW; x += 16) {
                if (interlaced) {
                    TMotionSearchFieldResults r;
                    search->SearchField(x, y, 0, r);
                    benchmark::DoNotOptimize(r);
                } else {
                    TMotionSearchResult r;
                    search->SearchFrame(x, y, r);
                    benchmark::DoNotOptimize(r);
                }
            }
    }
    // One item per iteration, that is per picture searched.
    st.SetItemsProcessed(st.iterations());
}

// Registers six speeds × frame and field for each supported set, 24 benchmarks with both sets;
// names must keep one entry per speed 0..5.
const bool registered = [] {
    static const char* names[] = {"Fast", "FastWide", "Normal", "Slow", "HighCQ", "MotionEstimate"};
    for (TKernelSet set : {TKernelSet::C, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        for (uint8_t speed = 0; speed <= 5; ++speed)
            for (bool interlaced : {false, true}) {
                const std::string name = std::string("MotionSearch720x480/") + names[speed] +
                                         (interlaced ? "/field/" : "/frame/") + KernelSetName(set);
                // Captures by value, since the loop variables are gone when the benchmark runs.
                benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) { Search(st, speed, interlaced, set); })
                    ->Unit(benchmark::kMillisecond);
            }
    }
    return true;
}();

} // namespace
