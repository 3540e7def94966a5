#include "filters/PlaneResize.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace korvane {

TPlaneView TPlaneView::Rows(int32_t firstRow, int32_t rowStep) const {
    TPlaneView v;
    v.Row0 = Row(firstRow);
    v.Stride = Stride * rowStep;
    v.Width = Width;
    v.Height = Height > firstRow ? (Height - firstRow + rowStep - 1) / rowStep : 0;
    return v;
}

const TResizeContrib& TPlaneResampler::Contrib(int32_t m, int32_t n, int32_t kernel,
                                               const TResizeContrib* keep) {
    for (TCached& c : cached_)
        if (c.M == m && c.N == n && c.Kernel == kernel) return c.Table;
    if (&cached_[next_].Table == keep) next_ = (next_ + 1) % kCacheSize;
    TCached& c = cached_[next_];
    next_ = (next_ + 1) % kCacheSize;
    {
        const TResizeFilterInfo& direct = ResizeFilterInfo(kernel);
        const TResizeFilterInfo& info = direct.Weight ? direct : ResizeFilterInfo(ResizeKernel_Triangle);
        BuildResizeContrib(c.Table, m, n, info);
        c.M = m;
        c.N = n;
        c.Kernel = kernel;
    }
    return c.Table;
}

void TPlaneResampler::Resample(const TPlaneView& dst, const TPlaneView& src, int32_t kernel,
                               const TResizeFuncSet* funcs) {
    if (kernel < 0 || kernel >= ResizeKernel_Count) throw std::invalid_argument("resize kernel out of range");
    if (dst.Width <= 0 || dst.Height <= 0 || src.Width <= 0 || src.Height <= 0) return;
    if (dst.Width == src.Width && dst.Height == src.Height) {
        for (int32_t y = 0; y < dst.Height; ++y)
            std::memcpy(dst.Row(y), src.Row(y), static_cast<size_t>(dst.Width));
        return;
    }
    const TResizeFuncSet chosen = funcs ? *funcs : ResizeFuncs();
    // Horizontal pass into a middle picture of the target width and the source height.
    const TResizeContrib& h = Contrib(src.Width, dst.Width, kernel);
    const TResizeContrib& v = Contrib(src.Height, dst.Height, kernel, &h);
    const int32_t mw = dst.Width;
    // Grown only: the planes of one picture alternate in size, and every byte used
    // is written before it is read.
    if (middle_.size() < static_cast<size_t>(mw) * src.Height)
        middle_.resize(static_cast<size_t>(mw) * src.Height);
    const TPlaneRowFunc row = h.Fits16 ? chosen.PlaneRow : chosen.PlainPlaneRow;
    for (int32_t y = 0; y < src.Height; ++y) {
        const uint8_t* in = src.Row(y);
        uint8_t* out = middle_.data() + static_cast<size_t>(y) * mw;
        if (src.Width == dst.Width)
            std::memcpy(out, in, static_cast<size_t>(mw));
        else
            row(out, in, h);
    }
    // Vertical pass, a whole row at a time so the inner loop runs along memory.
    const bool simd = v.Fits16;
    for (int32_t y = 0; y < dst.Height; ++y) {
        uint8_t* out = dst.Row(y);
        if (src.Height == dst.Height) {
            std::memcpy(out, middle_.data() + static_cast<size_t>(y) * mw, static_cast<size_t>(mw));
            continue;
        }
        // The 16-bit loops take the taps in pairs; a padding row repeats the last
        // one with a zero weight.
        const int32_t count = v.Count[y], taps = simd ? v.Count16[y] : count;
        rows_.resize(static_cast<size_t>(taps));
        for (int32_t k = 0; k < taps; ++k)
            rows_[k] = middle_.data() + static_cast<size_t>(v.First[y] + std::min(k, count - 1)) * mw;
        if (simd)
            chosen.PlaneColumn(out, rows_.data(), v.Weights.data() + v.Offset[y], count,
                               v.Weights16.data() + v.Offset16[y], taps, mw);
        else
            chosen.PlainPlaneColumn(out, rows_.data(), v.Weights.data() + v.Offset[y], count, nullptr, 0, mw);
    }
}

} // namespace korvane
