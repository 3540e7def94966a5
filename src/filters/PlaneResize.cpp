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

namespace {

// Every row of src resampled across into the same row of dst (equal heights).
void AcrossPass(const TPlaneView& dst, const TPlaneView& src, const TResizeContrib& h,
                const TResizeFuncSet& fs) {
    const TPlaneRowFunc row = h.Fits16 ? fs.PlaneRow : fs.PlainPlaneRow;
    for (int32_t y = 0; y < src.Height; ++y) {
        if (src.Width == dst.Width)
            std::memcpy(dst.Row(y), src.Row(y), static_cast<size_t>(dst.Width));
        else
            row(dst.Row(y), src.Row(y), h);
    }
}

// Every target row from the source rows its weights name (equal widths), a whole
// row at a time so the inner loop runs along memory.
void DownPass(const TPlaneView& dst, const TPlaneView& src, const TResizeContrib& v, const TResizeFuncSet& fs,
              std::vector<const uint8_t*>& rows) {
    const bool simd = v.Fits16;
    for (int32_t y = 0; y < dst.Height; ++y) {
        uint8_t* out = dst.Row(y);
        if (src.Height == dst.Height) {
            std::memcpy(out, src.Row(y), static_cast<size_t>(dst.Width));
            continue;
        }
        // The 16-bit loops take the taps in pairs; a padding row repeats the last
        // one with a zero weight.
        const int32_t count = v.Count[y], taps = simd ? v.Count16[y] : count;
        rows.resize(static_cast<size_t>(taps));
        for (int32_t k = 0; k < taps; ++k)
            rows[k] = src.Row(v.First[y] + std::min(k, count - 1));
        if (simd)
            fs.PlaneColumn(out, rows.data(), v.Weights.data() + v.Offset[y], count,
                           v.Weights16.data() + v.Offset16[y], taps, dst.Width);
        else
            fs.PlainPlaneColumn(out, rows.data(), v.Weights.data() + v.Offset[y], count, nullptr, 0,
                                dst.Width);
    }
}

} // namespace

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
    if (dst.Width == src.Width) {
        DownPass(dst, src, Contrib(src.Height, dst.Height, kernel), chosen, rows_);
        return;
    }
    const TResizeContrib& h = Contrib(src.Width, dst.Width, kernel);
    if (dst.Height == src.Height) {
        AcrossPass(dst, src, h, chosen);
        return;
    }
    const TResizeContrib& v = Contrib(src.Height, dst.Height, kernel, &h);
    // The pass across costs several times the pass down per sample, so it runs on
    // the fewer rows: after the pass down when the height shrinks, before it
    // otherwise. The middle picture has the rows of one size and the width of the
    // other; grown only, as the planes of one picture alternate in size.
    const bool downFirst = dst.Height < src.Height;
    TPlaneView middle;
    middle.Width = downFirst ? src.Width : dst.Width;
    middle.Height = downFirst ? dst.Height : src.Height;
    middle.Stride = middle.Width;
    const size_t bytes = static_cast<size_t>(middle.Width) * static_cast<size_t>(middle.Height);
    if (middle_.size() < bytes) middle_.resize(bytes);
    middle.Row0 = middle_.data();
    if (downFirst) {
        DownPass(middle, src, v, chosen, rows_);
        AcrossPass(dst, middle, h, chosen);
    } else {
        AcrossPass(middle, src, h, chosen);
        DownPass(dst, middle, v, chosen, rows_);
    }
}

} // namespace korvane
