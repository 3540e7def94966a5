// Speed of the resampler: the row and column loops per instruction set
// (resize_rows/..., resize_columns/...), and whole pictures (720x480 -> 352x240, 1920x1080 -> 720x480)
// against swscale on one thread with the nearest kernels it has. Names: resize/<kernel>/<size>/<set>,
// swscale/<kernel>/<size>.
#include "filters/ResizeImage.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Holds one source and target size pair, and Name() turns it into the size part of benchmark
// names; for example, {720, 480, 352, 240} gives "720x480_to_352x240".
struct Geometry {
    int32_t sw, sh, dw, dh;
    std::string Name() const {
        return std::to_string(sw) + "x" + std::to_string(sh) + "_to_" + std::to_string(dw) + "x" +
               std::to_string(dh);
    }
};

// Each geometry here gets the full set of whole-picture, loop and swscale benchmarks from the
// Registered initializer below.
const Geometry Sizes[] = {{720, 480, 352, 240}, {1920, 1080, 720, 480}};

// The seed is fixed, so every benchmark and every kernel set sees the same pixel bytes in every
// run, and timings stay comparable.
std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

// Registers one whole-picture benchmark for each kernel set the running CPU supports, so a machine
// without AVX2 simply lists fewer entries. A name comes out as, for example, "resize/<kernel
// name>/720x480_to_352x240/SSE2".
void RegisterOurs(int32_t kernel, const Geometry& g) {
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        // Each set gets its own function table. The lambda captures the shared pointer by value,
        // so the table lives as long as the registered benchmark rather than only as long as this
        // loop pass.
        auto funcs = std::make_shared<TResizeFuncSet>();
        FillResizeFuncSet(*funcs, set);
        const std::string name = std::string("resize/") + ResizeFilterInfo(kernel).Name + "/" + g.Name() +
                                 "/" + KernelSetName(set);
        benchmark::RegisterBenchmark(name.c_str(), [funcs, kernel, g](benchmark::State& st) {
            // The buffers are allocated and filled before the timed loop, so only resampling is
            // measured. Both pictures are 3 bytes per pixel.
            std::vector<uint8_t> src = RandomBytes(size_t(g.sw) * g.sh * 3), dst(size_t(g.dw) * g.dh * 3);
            // The stride equals width times 3, so rows are packed with no padding between them.
            const TResizeBuffer s{3, g.sw, g.sh, src.data(), g.sw * 3},
                d{3, g.dw, g.dh, dst.data(), g.dw * 3};
            for (auto _ : st) {
                // A new ResizeImage is constructed on every iteration, so its construction cost is
                // part of each timed picture.
                ResizeImage().Resample(d, s, kernel, funcs.get());
                benchmark::DoNotOptimize(dst.data());
            }
            // Each iteration is one picture, so the rate counter (iterations divided by elapsed
            // time) reads directly as pictures per second.
            st.counters["fps"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
        })->Unit(benchmark::kMillisecond);
    }
}

// The loops on their own: one picture's horizontal pass (every source row) and
// vertical pass (every target row) at one geometry, as the resampler calls them.
void RegisterLoops(int32_t kernel, const Geometry& g, int32_t bpp) {
    // Loop benchmarks follow the same per-set rule as RegisterOurs. Two benchmarks are registered
    // for each set, one for each pass, and their names share the tail built below.
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        auto funcs = std::make_shared<TResizeFuncSet>();
        FillResizeFuncSet(*funcs, set);
        const std::string tail = std::string(ResizeFilterInfo(kernel).Name) + "/" + g.Name() + "/bpp" +
                                 std::to_string(bpp) + "/" + KernelSetName(set);
        benchmark::RegisterBenchmark(("resize_rows/" + tail).c_str(), [funcs, kernel, g,
                                                                       bpp](benchmark::State& st) {
            // The contribution tables are built before the timed loop, so their construction is
            // not timed.
            TResizeContrib c;
            BuildResizeContrib(c, g.sw, g.dw, ResizeFilterInfo(kernel));
            // The vector row loop is used only when the contributions fit in 16 bits and the set
            // really supplies a loop other than the plain one. Otherwise the plain loop is timed,
            // which is always the case for the C set.
            const bool simd = c.Fits16 && funcs->Row != funcs->PlainRow;
            const TResizeRowFunc row = simd ? funcs->Row : funcs->PlainRow;
            // Rows padded as the resampler pads them for the vector loops.
            const size_t rowBytes = size_t(std::max(c.LastTap + 2, g.sw)) * bpp + 16;
            // The horizontal pass keeps the source height, so the output is sh rows of dw × bpp
            // packed bytes.
            std::vector<uint8_t> src = RandomBytes(rowBytes * g.sh), dst(size_t(g.dw) * bpp * g.sh);
            for (auto _ : st) {
                // One iteration runs the row loop over every source row, each row starting at its
                // own padded offset.
                for (int32_t y = 0; y < g.sh; ++y)
                    row(dst.data() + size_t(y) * g.dw * bpp, src.data() + size_t(y) * rowBytes, bpp, c);
                benchmark::DoNotOptimize(dst.data());
            }
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("resize_columns/" + tail).c_str(), [funcs, kernel, g,
                                                                          bpp](benchmark::State& st) {
            TResizeContrib c;
            // The vertical pass works on heights. Its input is already at the target width, so
            // each row is dw × bpp bytes.
            BuildResizeContrib(c, g.sh, g.dh, ResizeFilterInfo(kernel));
            const bool simd = c.Fits16 && funcs->Column != funcs->PlainColumn;
            const int32_t bytes = g.dw * bpp;
            std::vector<uint8_t> src = RandomBytes(size_t(bytes) * g.sh), dst(size_t(bytes) * g.dh);
            std::vector<const uint8_t*> rows;
            for (auto _ : st) {
                for (int32_t y = 0; y < g.dh; ++y) {
                    // First and Count give the first source row and the number of taps for target
                    // row y.
                    const int32_t first = c.First[y], count = c.Count[y];
                    // The vector loop takes Count16[y] taps, which can exceed count; the plain
                    // loop takes exactly count.
                    const int32_t taps = simd ? c.Count16[y] : count;
                    // Resizing the pointer vector each row reuses its storage after the first
                    // rows, so allocation stays out of most of the timed work.
                    rows.resize(size_t(taps));
                    // Taps beyond count repeat the last contributing row. For example, with count
                    // = 5 and taps = 8, k = 5, 6 and 7 all point at row first + 4, so every
                    // pointer addresses a real row.
                    for (int32_t k = 0; k < taps; ++k)
                        rows[size_t(k)] = src.data() + size_t(first + std::min(k, count - 1)) * bytes;
                    // The vector column loop receives both the full-precision weights and the
                    // 16-bit weights with the padded tap count. The plain loop receives only the
                    // full-precision weights, with a null pointer and zero in place of the 16-bit
                    // pair.
                    if (simd)
                        funcs->Column(dst.data() + size_t(y) * bytes, rows.data(),
                                      c.Weights.data() + c.Offset[y], count,
                                      c.Weights16.data() + c.Offset16[y], taps, bytes);
                    else
                        funcs->PlainColumn(dst.data() + size_t(y) * bytes, rows.data(),
                                           c.Weights.data() + c.Offset[y], count, nullptr, 0, bytes);
                }
                benchmark::DoNotOptimize(dst.data());
            }
        })->Unit(benchmark::kMicrosecond);
    }
}

// p0 and p1 become swscale's two filter parameters. A name comes out as, for example,
// "swscale/lanczos3/1920x1080_to_720x480".
void RegisterSwscale(const char* label, int flags, double p0, double p1, const Geometry& g) {
    const std::string name = std::string("swscale/") + label + "/" + g.Name();
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
        const double params[2] = {p0, p1};
        // Both sides use BGR24, so swscale does no colour conversion and works on the same packed
        // 3-byte layout as our resampler. The context is created outside the timed loop.
        SwsContext* ctx = sws_getContext(g.sw, g.sh, AV_PIX_FMT_BGR24, g.dw, g.dh, AV_PIX_FMT_BGR24, flags,
                                         nullptr, nullptr, params);
        // If no context can be made, the benchmark reports an error and times nothing.
        if (!ctx) {
            st.SkipWithError("sws_getContext failed");
            return;
        }
        std::vector<uint8_t> src = RandomBytes(size_t(g.sw) * g.sh * 3), dst(size_t(g.dw) * g.dh * 3);
        const uint8_t* srcPlanes[1] = {src.data()};
        uint8_t* dstPlanes[1] = {dst.data()};
        const int srcStride[1] = {g.sw * 3}, dstStride[1] = {g.dw * 3};
        for (auto _ : st) {
            // The slice covers rows 0 to sh, so each call scales the whole picture.
            sws_scale(ctx, srcPlanes, srcStride, 0, g.sh, dstPlanes, dstStride);
            benchmark::DoNotOptimize(dst.data());
        }
        st.counters["fps"] = benchmark::Counter(double(st.iterations()), benchmark::Counter::kIsRate);
        // The context is freed after timing and the counters, so freeing it is not measured.
        sws_freeContext(ctx);
    })->Unit(benchmark::kMillisecond);
}

// This static initializer runs before main and registers everything. Its bool value exists only to
// force the call.
const bool Registered = [] {
    for (const Geometry& g : Sizes) {
        RegisterOurs(ResizeKernel_Triangle, g); // what the picture chain uses for shrinking
        RegisterOurs(ResizeKernel_Filter, g);
        RegisterOurs(ResizeKernel_Lanczos3, g);
        // Loop benchmarks cover two kernels at 3 and 4 bytes per pixel, which is four combinations
        // per geometry, each with row and column entries for every supported set.
        for (int32_t kernel : {int32_t(ResizeKernel_Triangle), int32_t(ResizeKernel_Lanczos3)})
            for (int32_t bpp : {3, 4})
                RegisterLoops(kernel, g, bpp);
        RegisterSwscale("bilinear", SWS_BILINEAR, SWS_PARAM_DEFAULT, SWS_PARAM_DEFAULT, g);
        // Both bicubic parameters are passed as 0, as the label says.
        RegisterSwscale("bicubic_0_0", SWS_BICUBIC, 0, 0, g);
        RegisterSwscale("lanczos3", SWS_LANCZOS, 3, SWS_PARAM_DEFAULT, g);
    }
    return true;
}();

} // namespace
