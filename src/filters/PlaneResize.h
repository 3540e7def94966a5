#pragma once
// Resampling of 8-bit single planes (Y, Cb or Cr) with the resampler's weight
// kernels and contribution tables, for pictures that stay in YCbCr on their way
// to the encoder.
#include "filters/ResizeImage.h"

#include <cstdint>
#include <vector>

namespace korvane {

// One 8-bit plane: Row0 is the top row, Stride the distance to the next row.
struct TPlaneView {
    uint8_t* Row0 = nullptr;
    int32_t Stride = 0;
    int32_t Width = 0, Height = 0;
    uint8_t* Row(int32_t y) const { return Row0 + int64_t(y) * Stride; }
    // Every rowStep-th row from firstRow (one field with a step of 2).
    TPlaneView Rows(int32_t firstRow, int32_t rowStep) const;
};

class TPlaneResampler {
public:
    // Resamples the whole of src into the whole of dst: equal sizes copy; kernel is
    // a TResizeKernel (the direct ones, nearest and bilinear, use the triangle
    // weights, which are the bilinear ones when enlarging). Raises
    // std::invalid_argument for a kernel outside the table. funcs chooses the loops
    // (null: the set chosen for this processor); every set gives the same bytes.
    void Resample(const TPlaneView& dst, const TPlaneView& src, int32_t kernel,
                  const TResizeFuncSet* funcs = nullptr);

private:
    // The table for m source and n target samples; never replaces keep.
    const TResizeContrib& Contrib(int32_t m, int32_t n, int32_t kernel, const TResizeContrib* keep = nullptr);
    struct TCached {
        int32_t M = -1, N = -1, Kernel = -1;
        TResizeContrib Table;
    };
    // Luma and chroma, across and down, alternate on every picture: room for all
    // of them (and both fields' heights) so no table is built twice.
    static constexpr int kCacheSize = 6;
    TCached cached_[kCacheSize];
    int next_ = 0;
    std::vector<uint8_t> middle_;
    std::vector<const uint8_t*> rows_;
};

} // namespace korvane
