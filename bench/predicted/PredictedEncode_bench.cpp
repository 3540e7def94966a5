// IBBP encode speed at 720 x 480 (MPEG-2): frames per second of the whole
// encoder per motion-search mode, progressive and interlaced, on a panning
// textured picture; the same work kvenc does per frame. Pictures are buffered
// until their GOP completes, so the rate is an average over whole GOPs.
#include "EncodeBenchSupport.h"

#include <cmath>
#include <vector>

namespace korvane {
namespace {

// Each pass covers kFrames = 14 generated frames.
constexpr int kW = 720, kH = 480, kFrames = 14;

// The frames are built once, on first use, and shared by every benchmark. Each is a planar 4:2:0
// picture of 720 × 480 × 3 / 2 = 518400 bytes, initialised to 128.
const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> v;
        for (int n = 0; n < kFrames; ++n) {
            std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 3 / 2, 128);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    // The texture moves 2.5 pixels to the right and 0.5 pixels down per frame, so
                    // motion search has real displacement to find.
                    const double px = x + 2.5 * n, py = y + 0.5 * n;
                    // The luma value is 128 plus at most 60 plus at most 20, so it stays within
                    // 48..208 and the cast to uint8_t never wraps.
                    f[static_cast<size_t>(y) * kW + x] =
                        static_cast<uint8_t>(128 + 60 * std::sin(px * 0.19) * std::cos(py * 0.11) +
                                             20 * std::sin(px * 0.031 + py * 0.05));
                }
            // The chroma area starts right after the 345600 luma bytes. The loop writes 480 rows
            // of 360 bytes, which is 172800 bytes and fills both quarter-size planes. Chroma
            // varies only with x and drifts 1.25 columns per frame.
            uint8_t* c = f.data() + static_cast<size_t>(kW) * kH;
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW / 2; ++x)
                    c[static_cast<size_t>(y) * (kW / 2) + x] =
                        static_cast<uint8_t>(128 + 30 * std::sin((x + 1.25 * n) * 0.07));
            v.push_back(std::move(f));
        }
        return v;
    }();
    return frames;
}

// speed goes straight into MotionSearchSpeed. interlaced picks the encode mode; everything else is
// fixed, so modes are compared on equal terms.
void PredictedEncode(benchmark::State& state, int speed, bool interlaced) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    c.Width = kW;
    c.Height = kH;
    c.AspectRatio = 2;
    c.FrameRate = 4;
    c.VideoEncodeMode = interlaced ? MPEGVideoEncoder_VideoEncodeMode_Interlace
                                   : MPEGVideoEncoder_VideoEncodeMode_Progressive;
    // Rate control is constant quantiser, with both rate limits set to 15 Mbit/s.
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.MaxBitRate = 15000000;
    c.BitRate = 15000000;
    // The GOP is built from these I, P and B frame counts.
    c.GOP_I_FrameCount = 1;
    c.GOP_P_FrameCount = 4;
    c.GOP_B_FrameCount = 2;
    c.MotionSearchSpeed = static_cast<uint8_t>(speed);
    const auto& frames = Frames();
    bench::RunEncodeLoop(state, c, 5, frames, MPEGVideoEncoder_ImageFormat_YUV420Planar);
}

// Every speed gets a progressive and an interlaced benchmark. Each runs exactly 3 × kFrames = 42
// iterations, which is three passes over the 14 frames.
#define KORVANE_PREDICTED_BENCH(name, speed)                                                                 \
    BENCHMARK_CAPTURE(PredictedEncode, name##_progressive, speed, false)                                     \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->Iterations(3 * kFrames);                                                                           \
    BENCHMARK_CAPTURE(PredictedEncode, name##_interlaced, speed, true)                                       \
        ->Unit(benchmark::kMillisecond)                                                                      \
        ->Iterations(3 * kFrames);
// The speeds run from 0 to 5 and are passed unchanged to the config.
KORVANE_PREDICTED_BENCH(fast, 0)
KORVANE_PREDICTED_BENCH(fastwide, 1)
KORVANE_PREDICTED_BENCH(normal, 2)
KORVANE_PREDICTED_BENCH(slow, 3)
KORVANE_PREDICTED_BENCH(highcq, 4)
KORVANE_PREDICTED_BENCH(estimate, 5)
#undef KORVANE_PREDICTED_BENCH

} // namespace
} // namespace korvane
