// Intra-only encode speed at 720 x 480: frames per second of the whole encoder
// (intake, DCT, quantisation, VLC coding) on a textured moving picture, the
// same work kvenc does per frame.
#include "EncodeBenchSupport.h"

#include <cmath>
#include <vector>

namespace korvane {
namespace {

// Luma is a sine-cosine texture that moves with frame n, plus a small (x*7+y*13+n)%11 ripple, so
// it stays within 58..208. Chroma planes are w/2 wide, and h/2 tall only for chroma 1. For
// example, 720x480 with chroma 1 gives 345600 + 2*360*240 = 518400 bytes.
std::vector<std::vector<uint8_t>> Frames(int w, int h, int chroma, int count) {
    std::vector<std::vector<uint8_t>> frames;
    const int cw = w / 2, ch = chroma == 1 ? h / 2 : h;
    for (int n = 0; n < count; ++n) {
        std::vector<uint8_t> f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[static_cast<size_t>(y) * w + x] =
                    static_cast<uint8_t>(128 + 70 * std::sin((x + 3 * n) * 0.19) * std::cos((y - n) * 0.11) +
                                         ((x * 7 + y * 13 + n) % 11));
        // Chroma bytes depend only on their index, so every frame gets the same 100..155 ramp.
        for (size_t i = static_cast<size_t>(w) * h; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(100 + (i * 5) % 60);
        frames.push_back(std::move(f));
    }
    return frames;
}

// chroma 1 selects 4:2:0 planar input and the Main profile. chroma 2 selects 4:2:2 and the 422
// profile.
void IntraEncode(benchmark::State& state, int streamType, int chroma, int mode, bool floatDCT,
                 int quantiser) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = static_cast<uint8_t>(streamType);
    c.Width = 720;
    c.Height = 480;
    c.YUVFormat = chroma;
    c.Profile = chroma == 2 ? MPEGVideoEncoder_Profile_422 : MPEGVideoEncoder_Profile_Main;
    c.AspectRatio = 2;
    c.VideoEncodeMode = static_cast<uint8_t>(mode);
    // Constant-quantiser control, with the quantiser that is passed to RunEncodeLoop.
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.MaxBitRate = 15000000;
    c.GOP_I_FrameCount = 1;
    c.GOP_P_FrameCount = 0;
    c.GOP_B_FrameCount = 0;
    c.UseFloatDCT = floatDCT;
    // The eight frames are built once, before RunEncodeLoop is entered.
    const auto frames = Frames(720, 480, chroma, 8);
    bench::RunEncodeLoop(state, c, quantiser, frames,
                         chroma == 1 ? MPEGVideoEncoder_ImageFormat_YUV420Planar
                                     : MPEGVideoEncoder_ImageFormat_YUV422Planar);
}

// Arguments are streamType, chroma, mode, floatDCT and quantiser, and times are reported in
// milliseconds.
BENCHMARK_CAPTURE(IntraEncode, mpeg2_420_q4, 1, 1, 0, false, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IntraEncode, mpeg2_420_q2, 1, 1, 0, false, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IntraEncode, mpeg2_420_q4_float_dct, 1, 1, 0, true, 4)->Unit(benchmark::kMillisecond);
// Differs from mpeg2_420_q4 only in mode 1.
BENCHMARK_CAPTURE(IntraEncode, mpeg2_420_q4_interlace, 1, 1, 1, false, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IntraEncode, mpeg2_422_q4, 1, 2, 0, false, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(IntraEncode, mpeg1_420_q4, 0, 1, 0, false, 4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace korvane
