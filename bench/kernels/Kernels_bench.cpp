// Speed of every kernel family per instruction set, on the same inputs the
// bit-exactness tests use. Names: <family>/<set>.
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"
#include "video/kernels/QuantTables.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane;

namespace {

// Shared inputs built once with a fixed seed, so every kernel set runs on the same bytes; the
// arrays are 32-byte aligned for the vector kernels.
struct Inputs {
    std::vector<uint8_t> picture; // 128 × 64 random bytes plus spare
    alignas(32) int16_t block[64];
    alignas(32) int16_t blocks[6][64]; // one 4:2:0 macroblock of residuals
    alignas(32) int16_t coef[64];
    alignas(32) int16_t levels[64];
    alignas(32) uint8_t work[256];
    std::unique_ptr<TQuantizerTables> tables = std::make_unique<TQuantizerTables>();
    // 128 × 66 + 64 = 8512 bytes leaves room past the 16 rows read from offsets such as 3 × 128 +
    // 37.
    Inputs() : picture(128 * 66 + 64) {
        std::mt19937 rng(5);
        for (auto& b : picture) b = static_cast<uint8_t>(rng());
        for (int i = 0; i < 64; ++i) {
            // Blocks span -256..255 and coefficients -200..199; levels are nonzero only at every
            // fifth index, in -10..10, giving a sparse block.
            block[i] = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
            coef[i] = static_cast<int16_t>(static_cast<int>(rng() % 400) - 200);
            levels[i] = static_cast<int16_t>(i % 5 == 0 ? static_cast<int>(rng() % 21) - 10 : 0);
        }
        for (auto& w : work) w = static_cast<uint8_t>(rng());
        for (auto& b : blocks)
            for (auto& v : b) v = static_cast<int16_t>(static_cast<int>(rng() % 512) - 256);
        // The second matrix is flat, every entry 16, while the first is the default intra matrix.
        uint8_t flat[64];
        for (auto& f : flat) f = 16;
        BuildQuantizerTables(*tables, kDefaultIntraMatrix, flat, 0, 0, true, 0);
    }
};

// A function-local static: constructed on the first call from a benchmark body, not during
// registration.
Inputs& In() {
    static Inputs inputs;
    return inputs;
}

using Body = std::function<void(const TMPEGVideoEncodeFuncSet&)>;

// items: blocks (or other units) one call handles; "per_item" then shows the time of one.
void Register(const std::string& family, Body body, int items = 1) {
    // Sets the CPU cannot run are skipped, so only available sets get benchmarks.
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        // Held by shared pointer so every copy of the registered lambda shares one function set
        // that outlives this call.
        auto fs = std::make_shared<TMPEGVideoEncodeFuncSet>();
        FillFuncSetFor(*fs, set, true);
        benchmark::RegisterBenchmark((family + "/" + KernelSetName(set)).c_str(), [fs, body, items](benchmark::State& st) {
            for (auto _ : st) body(*fs);
            // Counts units, not calls: FDCTIntBlocks_x6 reports six items per iteration.
            st.SetItemsProcessed(st.iterations() * items);
            // kIsIterationInvariantRate gives items per second and kInvert turns it into seconds
            // per item: 6 blocks × 1000 iterations in 1 ms is 6 million per second, about 167 ns
            // per block.
            if (items > 1)
                st.counters["per_item"] = benchmark::Counter(
                    items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
        });
    }
}

// Runs during static initialisation, so every benchmark is registered before the benchmark
// library's main runs; the value itself is unused.
const bool registered = [] {
    const int32_t stride = 128;
    // v selects one of the four entries of each kernel array; names[v] labels it in the benchmark
    // name.
    for (int v = 0; v < 4; ++v) {
        static const char* names[] = {"full", "h", "v", "hv"};
        Register(std::string("SAD16x16_") + names[v], [v, stride](const TMPEGVideoEncodeFuncSet& fs) {
            const uint8_t* p = In().picture.data();
            // The current block starts at byte 16 and the reference 3 rows down at byte 37, so the
            // reference address is not a multiple of 16 from the block's.
            benchmark::DoNotOptimize(fs.SAD16x16[v](p + 16, p + 3 * stride + 37, stride));
        });
        Register(std::string("SADField16x8_") + names[v], [v, stride](const TMPEGVideoEncodeFuncSet& fs) {
            const uint8_t* p = In().picture.data();
            benchmark::DoNotOptimize(fs.SADField16x8[v](p + 16, p + 3 * stride + 37, stride));
        });
        Register(std::string("PutLuma_") + names[v], [v, stride](const TMPEGVideoEncodeFuncSet& fs) {
            // Writes a 16-wide block into work with stride 16, taking the source from row 1, byte
            // 5 of the picture.
            fs.PutLuma[v](In().work, 16, In().picture.data() + stride + 5, stride, 16);
            // Forces the stores to count as observed so the call is not dropped.
            benchmark::ClobberMemory();
        });
        Register(std::string("AvgLuma_") + names[v], [v, stride](const TMPEGVideoEncodeFuncSet& fs) {
            fs.AvgLuma[v](In().work, 16, In().picture.data() + stride + 5, stride, 16);
            benchmark::ClobberMemory();
        });
    }
    // Compares two areas of the same rows, 64 bytes apart.
    Register("SADRGB16x16", [stride](const TMPEGVideoEncodeFuncSet& fs) {
        benchmark::DoNotOptimize(fs.SADRGB16x16(In().picture.data(), In().picture.data() + 64, stride));
    });
    Register("QSSD4x4", [](const TMPEGVideoEncodeFuncSet& fs) {
        benchmark::DoNotOptimize(fs.QSSD4x4(In().coef, In().block, 16));
    });
    Register("BlockStats", [stride](const TMPEGVideoEncodeFuncSet& fs) {
        int32_t s, ss;
        fs.BlockStats(In().picture.data() + 8, stride, &s, &ss);
        benchmark::DoNotOptimize(s + ss);
    });
    Register("ResidualStats", [stride](const TMPEGVideoEncodeFuncSet& fs) {
        int32_t s, ss;
        fs.ResidualStats(In().picture.data() + 8, stride, In().work, 16, &s, &ss);
        benchmark::DoNotOptimize(s + ss);
    });
    Register("FetchResidual8x8", [stride](const TMPEGVideoEncodeFuncSet& fs) {
        fs.FetchResidual8x8(In().block, In().picture.data(), stride, In().work, 16);
        benchmark::ClobberMemory();
    });
    Register("AddResidual8x8", [](const TMPEGVideoEncodeFuncSet& fs) {
        fs.AddResidual8x8(In().work + 128, 16, In().work, 16, In().coef);
        benchmark::ClobberMemory();
    });
    Register("FDCTInt", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        fs.FDCTInt(out, In().block);
        benchmark::DoNotOptimize(out);
    });
    Register(
        "FDCTIntBlocks_x6",
        [](const TMPEGVideoEncodeFuncSet& fs) {
            alignas(32) int16_t out[6][64];
            // Six blocks laid out back to back, transformed in one call; items = 6 makes per_item
            // the cost of one block.
            fs.FDCTIntBlocks(out[0], In().blocks[0], 6);
            benchmark::DoNotOptimize(out);
        },
        6);
    Register("FDCTFloat", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        fs.FDCTFloat(out, In().block);
        benchmark::DoNotOptimize(out);
    });
    Register("IDCT", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        fs.IDCT(out, In().coef);
        benchmark::DoNotOptimize(out);
    });
    Register("QuantIntra", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        benchmark::DoNotOptimize(QuantizeIntraBlock(fs, *In().tables, 5, out, In().coef));
    });
    Register("QuantNonIntra", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        benchmark::DoNotOptimize(QuantizeNonIntraBlock(fs, *In().tables, 5, out, In().coef));
    });
    Register("DequantNonIntraMPEG2", [](const TMPEGVideoEncodeFuncSet& fs) {
        alignas(32) int16_t out[64];
        DequantizeNonIntraBlock(fs, *In().tables, 5, out, In().levels);
        benchmark::DoNotOptimize(out);
    });
    Register("SmallestQuant4Blocks", [](const TMPEGVideoEncodeFuncSet& fs) {
        // Static, so all 256 values start at zero and stay zero across iterations.
        alignas(32) static int16_t blocks[4 * 64];
        benchmark::DoNotOptimize(SmallestNonIntraQuantValue(fs, *In().tables, blocks, 4));
    });
    // One 720 x 480 picture into 4:2:0 (per_item: one row).
    for (int format : {int(ColorSource_RGB24), int(ColorSource_RGB32)})
        Register(format == ColorSource_RGB24 ? "ToYUV420_RGB24_720x480" : "ToYUV420_RGB32_720x480",
                 [format](const TMPEGVideoEncodeFuncSet& fs) {
                     // Sized for four bytes per pixel so the same buffer serves both formats;
                     // RGB24 reads only the first three quarters.
                     static const std::vector<uint8_t> src = [] {
                         std::vector<uint8_t> v(720 * 4 * 480);
                         std::mt19937 rng(7);
                         for (auto& b : v) b = static_cast<uint8_t>(rng());
                         return v;
                     }();
                     // Static outputs avoid a reallocation per iteration; chroma planes are a
                     // quarter of luma, 360 × 240, as 4:2:0 needs.
                     static std::vector<uint8_t> y(720 * 480), cb(360 * 240), cr(360 * 240);
                     static const TMPEGVideoEncoder_ColorTables tables = [] {
                         TMPEGVideoEncoder_ColorTables t;
                         BuildColorTables(kColorCoefficientsDefault, t);
                         return t;
                     }();
                     // Source stride in bytes: 2160 for RGB24, 2880 for RGB32.
                     const int32_t bpp = format == ColorSource_RGB24 ? 3 : 4;
                     fs.ToYUV[format][0](src.data(), 720 * bpp, 720, 480, false, &tables, y.data(), 720,
                                         cb.data(), cr.data(), 360);
                     benchmark::ClobberMemory();
                 },
                 480);
    return true;
}();

} // namespace
