/*
 * Scalar resampling kernels and the choice among kernel sets. Weights are 14-bit fixed point: row
 * passes sum Count[i] taps from First[i] over interleaved channels, and column passes sum one byte
 * column across taps rows. The plane variants round where the others truncate. FillResizeFuncSet
 * first sets every slot to the scalar kernels, then replaces the non-Plain slots with SSE2 or AVX2
 * loops when that set is chosen and supported; the Plain slots always keep the scalar ones.
 */
#include "filters/kernels/ResizeKernels.h"

#include <algorithm>

namespace korvane {

namespace {
// The arithmetic shift floors, so a negative sum such as -100 gives -1 and clamps to 0.
inline uint8_t Clamp14(int32_t sum) {
    return static_cast<uint8_t>(std::clamp(sum >> 14, 0, 255));
}
} // namespace

void ResizeRow_C(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c) {
    for (int32_t i = 0; i < c.TargetCount; ++i) {
        const int32_t* w = c.Weights.data() + c.Offset[i];
        const uint8_t* p = src + int64_t(c.First[i]) * bytesPerPixel;
        // There are four accumulators, so bytesPerPixel must be at most 4.
        int32_t sum[4] = {0, 0, 0, 0};
        for (int32_t k = 0; k < c.Count[i]; ++k, p += bytesPerPixel)
            for (int32_t ch = 0; ch < bytesPerPixel; ++ch)
                sum[ch] += w[k] * p[ch];
        for (int32_t ch = 0; ch < bytesPerPixel; ++ch)
            *dst++ = Clamp14(sum[ch]);
    }
}

// The 16-bit weights and their tap count go unused here.
void ResizeColumn_C(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                    const int16_t*, int32_t, int32_t bytes) {
    for (int32_t x = 0; x < bytes; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k)
            sum += weights[k] * rows[k][x];
        dst[x] = Clamp14(sum);
    }
}

namespace {
inline uint8_t Round14(int32_t sum) {
    // Adding 8192, half of 2^14, rounds to nearest: 24576 gives 2 where Clamp14 gives 1.
    return static_cast<uint8_t>(std::clamp((sum + 8192) >> 14, 0, 255));
}
} // namespace

void PlaneRow_C(uint8_t* dst, const uint8_t* src, const TResizeContrib& c) {
    for (int32_t i = 0; i < c.TargetCount; ++i) {
        const int32_t* w = c.Weights.data() + c.Offset[i];
        const uint8_t* p = src + c.First[i];
        int32_t sum = 0;
        for (int32_t k = 0; k < c.Count[i]; ++k)
            sum += w[k] * p[k];
        dst[i] = Round14(sum);
    }
}

void PlaneColumn_C(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                   const int16_t*, int32_t, int32_t bytes) {
    for (int32_t x = 0; x < bytes; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < taps; ++k)
            sum += weights[k] * rows[k][x];
        dst[x] = Round14(sum);
    }
}

void FillResizeFuncSet(TResizeFuncSet& fs, TKernelSet set) {
    fs.PlainRow = fs.Row = ResizeRow_C;
    fs.PlainColumn = fs.Column = ResizeColumn_C;
    fs.PlainPlaneRow = fs.PlaneRow = PlaneRow_C;
    fs.PlainPlaneColumn = fs.PlaneColumn = PlaneColumn_C;
    if (set == TKernelSet::Auto) set = ChosenKernelSet();
    // The checks run in this order so an unsupported AVX2 request falls to SSE2 and, if that is
    // also unsupported, on to C.
    if (set == TKernelSet::AVX2 && !KernelSetSupported(TKernelSet::AVX2)) set = TKernelSet::SSE2;
    if (set == TKernelSet::SSE2 && !KernelSetSupported(TKernelSet::SSE2)) set = TKernelSet::C;
    if (set == TKernelSet::SSE2) {
        fs.Row = ResizeRow_SSE2;
        fs.Column = ResizeColumn_SSE2;
        fs.PlaneRow = PlaneRow_SSE2;
        fs.PlaneColumn = PlaneColumn_SSE2;
    } else if (set == TKernelSet::AVX2) {
        fs.Row = ResizeRow_AVX2;
        fs.Column = ResizeColumn_AVX2;
        fs.PlaneRow = PlaneRow_AVX2;
        fs.PlaneColumn = PlaneColumn_AVX2;
    }
}

TResizeFuncSet ResizeFuncs() {
    TResizeFuncSet fs;
    FillResizeFuncSet(fs, TKernelSet::Auto);
    return fs;
}

} // namespace korvane
