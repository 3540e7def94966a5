// Speed of the picture filters on 720x480 pictures (frames per second = items per
// second): each filter per kernel set, the median row kernels, the BGR to YCbCr
// conversion, the "clean up VHS" stage (adaptive deinterlace, temporal and spatial
// noise reduction at range 1, basic colour) per kernel set, and the encoder in its
// normal mode on the same pictures for comparison. Names: picture/<filter>/<set>,
// median5/<set>, colour_to_ycbcr/<format>/<set>, stage/vhs/<set> (one thread),
// stage/vhs/<set>/threads (row bands on the default threads), encode/normal (CPU
// time of the calling thread), encode/normal/all_threads and encode/normal/whole42
// (every thread's CPU time; whole42 also counts the work queued at the end).
#include "EncodeBenchSupport.h"
#include "filters/ColorCorrectionMachine.h"
#include "filters/Deinterlace.h"
#include "filters/PictureFilters.h"
#include "filters/RowBands.h"
#include "filters/VideoFilter.h"
#include "filters/kernels/ColorKernels.h"
#include "filters/kernels/PictureKernels.h"
#include "video/kernels/ColorTables.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>

using namespace korvane;

namespace {

constexpr int32_t W = 720, H = 480;

// Gradients, blocks and mild noise: what a video frame roughly looks like to the
// distance tests (random bytes would make every weight zero).
TDIB Picture(uint32_t seed) {
    TDIB d(W, H);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 3);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* p = d.ScanLine(y);
        for (int32_t x = 0; x < W; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const double v = 30 + x / 4 + y / 5 + c * 20 + ((x / 40 + y / 30) % 2 ? 50 : 0) + noise(rng);
                p[x * 3 + c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
    return d;
}

void Run(benchmark::State& state, const std::function<void(TDIB&, const TDIB&, const TDIB&)>& filter) {
    const TDIB prev = Picture(1), cur = Picture(2), next = Picture(3);
    TDIB work;
    for (auto _ : state) {
        work = cur;
        filter(work, prev, next);
        benchmark::DoNotOptimize(work.Bits());
    }
    state.SetItemsProcessed(state.iterations());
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

std::vector<TKernelSet> Sets() {
    std::vector<TKernelSet> sets;
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2})
        if (KernelSetSupported(set)) sets.push_back(set);
    return sets;
}

// Runs body with the picture filters on kernel set "set" and "workers" row-band
// threads besides the caller (single-threaded unless asked; -1: the default), then
// back to the chosen set and the default threads.
void WithKernels(TKernelSet set, const std::function<void()>& body, int32_t workers = 0) {
    static const int32_t defaultWorkers = PictureFilterThreads();
    SelectPictureKernels(set);
    SetPictureFilterThreads(workers < 0 ? defaultWorkers : workers);
    body();
    SelectPictureKernels(TKernelSet::Auto);
    SetPictureFilterThreads(defaultWorkers);
}

// The whole filter stage of a typical tape clean-up, frame after frame, as the
// picture chain runs it: the colour program (spatial and temporal noise reduction,
// basic colour), then the adaptive deinterlace. The temporal step's neighbours come
// from its cache after the first picture.
void RunStage(benchmark::State& state) {
    TVideoFilterSettings settings;
    settings.NoiseStrength = 20;
    settings.NoiseRange = 1;
    settings.TemporalStrength = 20;
    settings.Deinterlace = VideoFilter_Deinterlace_TopFieldEx;
    settings.TopFieldFirst = true;
    settings.ColorCorrectionEnabled = true;
    TVideoFilter_ColorCorrectionEntry basic;
    basic.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Easy;
    basic.Method = VideoFilter_ColorCorrection_Method_Easy;
    basic.Params = {10, 20, 30, 15, -15};
    settings.ColorCorrection = {basic};
    TVideoFilter stage;
    InstallPictureFilters(stage);
    stage.Configure(settings);
    const TDIB pics[3] = {Picture(1), Picture(2), Picture(3)};
    TDIB work;
    int64_t frame = 0;
    for (auto _ : state) {
        work = pics[frame % 3];
        TFilterRequest request;
        request.FrameNumber = frame;
        request.Previous = frame > 0 ? &pics[(frame + 2) % 3] : nullptr;
        request.Next = &pics[(frame + 1) % 3];
        stage.Process(work, request);
        benchmark::DoNotOptimize(work.Bits());
        ++frame;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The encoder's normal mode (MPEG-2, IBBP, motion search "normal") and the same
// pictures as the filters, packed top-down.
TMPEGVideoEncoder_Config NormalConfig() {
    TMPEGVideoEncoder_Config c;
    c.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    c.Width = W;
    c.Height = H;
    c.AspectRatio = 2;
    c.FrameRate = 4;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.MaxBitRate = c.BitRate = 8000000;
    c.GOP_I_FrameCount = 1;
    c.GOP_P_FrameCount = 4;
    c.GOP_B_FrameCount = 2;
    c.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
    return c;
}
std::vector<std::vector<uint8_t>> EncoderFrames() {
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const TDIB d = Picture(seed);
        std::vector<uint8_t> f(size_t(W) * H * 3);
        for (int32_t y = 0; y < H; ++y)
            std::copy(d.ScanLine(y), d.ScanLine(y) + W * 3, f.begin() + ptrdiff_t(y) * W * 3);
        frames.push_back(std::move(f));
    }
    return frames;
}

// One iteration = a whole encode of 42 pictures, from the start to the last byte (the
// work still queued in the encoder's threads when the pictures are handed over
// included); time per picture = time / 42.
constexpr int32_t kWholePictures = 42;
void EncodeWhole(benchmark::State& state) {
    const auto frames = EncoderFrames();
    const TMPEGVideoEncoder_Config c = NormalConfig();
    for (auto _ : state) {
        bench::TByteCounter out;
        TMPEGVideoEncoder enc(&out, c);
        enc.SetFixedQuantiser(5);
        enc.BeginEncode();
        for (int32_t n = 0; n < kWholePictures; ++n) {
            TMPEGVideoEncoder_Picture p;
            p.Image = {MPEGVideoEncoder_ImageFormat_BGR24, W, H,
                       const_cast<uint8_t*>(frames[size_t(n) % frames.size()].data()), 0};
            enc.EncodePicture(p);
        }
        enc.EndEncode();
        benchmark::DoNotOptimize(out.size_);
    }
    state.SetItemsProcessed(state.iterations() * kWholePictures);
}

void Register() {
    auto add = [](const std::string& name, std::function<void(TDIB&, const TDIB&, const TDIB&)> f) {
        for (TKernelSet set : Sets())
            benchmark::RegisterBenchmark(
                ("picture/" + name + "/" + KernelSetName(set)).c_str(),
                [f, set](benchmark::State& s) { WithKernels(set, [&] { Run(s, f); }); })
                ->Unit(benchmark::kMillisecond);
    };
    add("spatial_nr_r1", [](TDIB& c, const TDIB&, const TDIB&) { SpatialNoiseReduction(c, 20, 1, false); });
    add("temporal_nr",
        [](TDIB& c, const TDIB& p, const TDIB& n) { TemporalNoiseReduction(c, &p, &n, 20, false, false); });
    add("temporal_nr_hq",
        [](TDIB& c, const TDIB& p, const TDIB& n) { TemporalNoiseReduction(c, &p, &n, 20, true, false); });
    add("sharpen", [](TDIB& c, const TDIB&, const TDIB&) { EdgeSharpen(c, 40, 40, false); });
    add("ghost_lum", [](TDIB& c, const TDIB&, const TDIB&) { GhostReduction(c, false, 8, -40, 0, true); });
    add("ghost_edge_blur3",
        [](TDIB& c, const TDIB&, const TDIB&) { GhostReduction(c, true, 8, -40, 3, true); });
    for (auto [name, type] : {std::pair{"deint_even", VideoFilter_Deinterlace_TopField},
                              {"deint_even_ex", VideoFilter_Deinterlace_TopFieldEx},
                              {"deint_even_anime", VideoFilter_Deinterlace_TopFieldEx_Anime},
                              {"deint_even_anime2", VideoFilter_Deinterlace_TopFieldEx_Anime2},
                              {"deint_double", VideoFilter_Deinterlace_Double},
                              {"deint_double_ex", VideoFilter_Deinterlace_DoubleEx}})
        add(name, [type](TDIB& c, const TDIB& p, const TDIB& n) { Deinterlace(c, type, true, &p, &n); });
    auto colour = [](std::vector<TColorProgramOperation> ops) {
        auto machine = std::make_shared<TColorCorrectionMachine>();
        for (const auto& op : ops)
            machine->AddOperation(op);
        machine->Build();
        return [machine](TDIB& c, const TDIB&, const TDIB&) { machine->Run(c, nullptr, 0, false, nullptr); };
    };
    add("colour_basic_rgb", colour({Op(VideoFilter_ColorCorrection_Method_Easy, {10, 20, 30, 0, 0},
                                       VideoFilter_ColorCorrection_ColorSpace_Easy)}));
    add("colour_basic_full", colour({Op(VideoFilter_ColorCorrection_Method_Easy, {10, 20, 30, 15, -15},
                                        VideoFilter_ColorCorrection_ColorSpace_Easy)}));
    add("colour_hsv_saturation", colour({Op(VideoFilter_ColorCorrection_Method_Chroma, {40, 0, 0, 0, 0},
                                            VideoFilter_ColorCorrection_ColorSpace_HSV)}));
    // The stage single-threaded per kernel set (CPU time of the thread), and with AVX2
    // on the default row-band threads (wall time, and the CPU time of every thread).
    for (TKernelSet set : Sets())
        benchmark::RegisterBenchmark(
            (std::string("stage/vhs/") + KernelSetName(set)).c_str(),
            [set](benchmark::State& state) { WithKernels(set, [&] { RunStage(state); }); })
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("stage/vhs/") + KernelSetName(Sets().back()) + "/threads").c_str(),
        [](benchmark::State& state) {
            WithKernels(
                Sets().back(), [&] { RunStage(state); }, -1);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MeasureProcessCPUTime();
    const auto encodeNormal = [](benchmark::State& state) {
        bench::RunEncodeLoop(state, NormalConfig(), 5, EncoderFrames(), MPEGVideoEncoder_ImageFormat_BGR24);
    };
    // CPU time of the calling thread only (picture intake and colour conversion; the
    // encoder's analysis and coding threads are not counted), as measured so far.
    benchmark::RegisterBenchmark("encode/normal", encodeNormal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(42);
    // CPU time of every thread of the process: what a picture costs the encoder.
    benchmark::RegisterBenchmark("encode/normal/all_threads", encodeNormal)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(42)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("encode/normal/whole42", EncodeWhole)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    // The encoder's BGR to YCbCr 4:2:0 conversion, its table loop against the SIMD loops.
    for (TKernelSet set : Sets())
        for (int32_t bpp : {3, 4}) {
            const std::string name =
                std::string("colour_to_ycbcr/") + (bpp == 3 ? "bgr24" : "bgrx32") + "/" + KernelSetName(set);
            benchmark::RegisterBenchmark(name.c_str(), [set, bpp](benchmark::State& state) {
                TMPEGVideoEncodeFuncSet fs;
                FillFuncSetFor(fs, TKernelSet::C, false);
                InstallColorConversion(fs, set);
                TMPEGVideoEncoder_ColorTables t;
                BuildColorTables(kColorCoefficientsDefault, t);
                std::vector<uint8_t> src(size_t(W) * H * bpp), y(size_t(W) * H), cb(size_t(W) * H / 4),
                    cr(cb.size());
                std::mt19937 rng(4);
                for (auto& b : src)
                    b = uint8_t(rng());
                const auto convert = fs.ToYUV[bpp == 3 ? ColorSource_RGB24 : ColorSource_RGB32][0];
                for (auto _ : state) {
                    convert(src.data(), W * bpp, W, H, false, &t, y.data(), W, cb.data(), cr.data(), W / 2);
                    benchmark::DoNotOptimize(y.data());
                }
                state.SetItemsProcessed(state.iterations());
            })->Unit(benchmark::kMillisecond);
        }
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        benchmark::RegisterBenchmark(
            (std::string("median5/") + KernelSetName(set)).c_str(), [set](benchmark::State& state) {
                TPictureKernels k{};
                FillPictureKernels(k, set);
                const TDIB a = Picture(1), b = Picture(2), c = Picture(3);
                TDIB out = a;
                for (auto _ : state) {
                    for (int32_t y = 1; y + 1 < H; y += 2)
                        k.Median5Spatial(out.ScanLine(y), a.ScanLine(y - 1), a.ScanLine(y + 1), b.ScanLine(y),
                                         c.ScanLine(y), W * 3);
                    benchmark::DoNotOptimize(out.Bits());
                }
                state.SetItemsProcessed(state.iterations());
            });
    }
}

const int registered = (Register(), 0);

} // namespace
