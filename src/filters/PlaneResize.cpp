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

const TResizeContrib& TPlaneResampler::Contrib(int slot, int32_t m, int32_t n, int32_t kernel) {
    TCached& c = cached_[slot];
    if (c.M != m || c.N != n || c.Kernel != kernel) {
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
inline uint8_t Clamp8(int32_t v) {
    return static_cast<uint8_t>(std::clamp((v + 8192) >> 14, 0, 255));
}
} // namespace

void TPlaneResampler::Resample(const TPlaneView& dst, const TPlaneView& src, int32_t kernel) {
    if (kernel < 0 || kernel >= ResizeKernel_Count) throw std::invalid_argument("resize kernel out of range");
    if (dst.Width <= 0 || dst.Height <= 0 || src.Width <= 0 || src.Height <= 0) return;
    if (dst.Width == src.Width && dst.Height == src.Height) {
        for (int32_t y = 0; y < dst.Height; ++y)
            std::memcpy(dst.Row(y), src.Row(y), static_cast<size_t>(dst.Width));
        return;
    }
    // Horizontal pass into a middle picture of the target width and the source height.
    const TResizeContrib& h = Contrib(0, src.Width, dst.Width, kernel);
    const TResizeContrib& v = Contrib(1, src.Height, dst.Height, kernel);
    const int32_t mw = dst.Width;
    middle_.resize(static_cast<size_t>(mw) * src.Height);
    for (int32_t y = 0; y < src.Height; ++y) {
        const uint8_t* in = src.Row(y);
        uint8_t* out = middle_.data() + static_cast<size_t>(y) * mw;
        if (src.Width == dst.Width) {
            std::memcpy(out, in, static_cast<size_t>(mw));
            continue;
        }
        for (int32_t x = 0; x < mw; ++x) {
            const int32_t* w = h.Weights.data() + h.Offset[x];
            const uint8_t* p = in + h.First[x];
            int32_t sum = 0;
            for (int32_t k = 0; k < h.Count[x]; ++k)
                sum += w[k] * p[k];
            out[x] = Clamp8(sum);
        }
    }
    // Vertical pass.
    for (int32_t y = 0; y < dst.Height; ++y) {
        uint8_t* out = dst.Row(y);
        if (src.Height == dst.Height) {
            std::memcpy(out, middle_.data() + static_cast<size_t>(y) * mw, static_cast<size_t>(mw));
            continue;
        }
        const int32_t* w = v.Weights.data() + v.Offset[y];
        const uint8_t* first = middle_.data() + static_cast<size_t>(v.First[y]) * mw;
        const int32_t taps = v.Count[y];
        for (int32_t x = 0; x < mw; ++x) {
            int32_t sum = 0;
            const uint8_t* p = first + x;
            for (int32_t k = 0; k < taps; ++k, p += mw)
                sum += w[k] * *p;
            out[x] = Clamp8(sum);
        }
    }
}

} // namespace korvane
