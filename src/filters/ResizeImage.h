#pragma once
// The resampler: a two-pass separable filter with 14-bit fixed-point weights over
// a table of named kernels, plus the nearest-neighbour and bilinear direct paths.
// One process-wide instance serves the encode chain and the previews; it keeps the
// contribution tables of the last geometry and hands each call its own reference
// to them, so a caller preparing another size never changes tables under a
// resampling in progress.
#include "filters/kernels/ResizeKernels.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace korvane {

// A picture to read or write: 24-bit (3 bytes per pixel) or 32-bit (4 bytes, the
// fourth channel filtered like the others); Row0 is the top row, Stride the signed
// distance to the next row.
struct TResizeBuffer {
    int32_t BytesPerPixel = 3;
    int32_t Width = 0;
    int32_t Height = 0;
    uint8_t* Row0 = nullptr;
    int32_t Stride = 0;
    uint8_t* Row(int32_t y) const { return Row0 + int64_t(y) * Stride; }
};

using TResizeWeightFunc = double (*)(double x);

// One kernel of the table: a direct resampler (Weight null) or a weight function
// with its support radius.
struct TResizeFilterInfo {
    const char* Name;
    TResizeWeightFunc Weight;
    double Support;
};

enum TResizeKernel : int32_t {
    ResizeKernel_NearestNeighbor = 0,
    ResizeKernel_Bilinear = 1,
    ResizeKernel_Filter = 2,
    ResizeKernel_Box = 3,
    ResizeKernel_Triangle = 4,
    ResizeKernel_Bell = 5,
    ResizeKernel_BSpline = 6,
    ResizeKernel_Sine = 7,
    ResizeKernel_Sine2 = 8,
    ResizeKernel_Sine3 = 9,
    ResizeKernel_Lanczos3 = 10,
    ResizeKernel_Mitchell = 11,
    ResizeKernel_BattleLemarie = 12,
    ResizeKernel_Count = 13
};

const TResizeFilterInfo& ResizeFilterInfo(int32_t kernel);

// Contribution table for n target samples from m source samples with a weight
// kernel (Weight not null). Weights of every sample sum to exactly 16384.
void BuildResizeContrib(TResizeContrib& c, int32_t m, int32_t n, const TResizeFilterInfo& kernel);

class TResizeImage {
public:
    // Resamples src into dst with the kernel (out-of-range kernels raise
    // std::invalid_argument). The buffers must not overlap. funcs chooses the
    // loops (null: the set chosen for this processor).
    void Resample(const TResizeBuffer& dst, const TResizeBuffer& src, int32_t kernel,
                  const TResizeFuncSet* funcs = nullptr);

    // How often tables were built (a whole encode at one size builds them once).
    int64_t PrepareCount();

private:
    struct TTables;
    std::shared_ptr<const TTables> Prepare(int32_t sw, int32_t sh, int32_t dw, int32_t dh, int32_t kernel);
    std::mutex lock_;
    std::shared_ptr<const TTables> last_;
    int64_t prepareCount_ = 0;
};

// The process-wide resampler.
TResizeImage& ResizeImage();

// The direct resamplers on their own (fixed-point steps as the table describes).
void ResampleNearest(const TResizeBuffer& dst, const TResizeBuffer& src);
void ResampleBilinear(const TResizeBuffer& dst, const TResizeBuffer& src);

} // namespace korvane
