#include "filters/kernels/PictureKernels.h"

#include <algorithm>

namespace korvane {

namespace {

inline uint8_t Median5(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    // Drop the smallest and largest of two pairs, then the middle of the rest.
    if (a > b) std::swap(a, b);
    if (d > e) std::swap(d, e);
    if (a < d) { // a is below the median
        a = c;
        if (a > b) std::swap(a, b);
    } else { // d is below the median
        d = c;
        if (d > e) std::swap(d, e);
    }
    // Remaining four values a <= b, d <= e: the median is the middle of the lower pair tops.
    if (a < d) {
        return uint8_t(std::min(b, d));
    }
    return uint8_t(std::min(a, e));
}

void Median5SpatialC(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                     const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = Median5(above[i], below[i], (above[i] + below[i] + 1) >> 1, a[i], b[i]);
}

void Median5TemporalC(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                      const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = Median5(above[i], below[i], a[i], b[i], (a[i] + b[i] + 1) >> 1);
}

inline int32_t Dist(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = int32_t(a[0]) - b[0], d1 = int32_t(a[1]) - b[1], d2 = int32_t(a[2]) - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

void TemporalRowC(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S) {
    for (int32_t x = 0; x < w; ++x, c += 3) {
        const int32_t wp = p ? std::max(S - Dist(c, p + x * 3), 0) : 0;
        const int32_t wq = q ? std::max(S - Dist(c, q + x * 3), 0) : 0;
        if (wp == 0 && wq == 0) continue; // S x c / S
        const int32_t total = S + wp + wq;
        for (int32_t k = 0; k < 3; ++k) {
            int32_t sum = S * c[k];
            if (wp) sum += wp * p[x * 3 + k];
            if (wq) sum += wq * q[x * 3 + k];
            c[k] = uint8_t(sum / total);
        }
    }
}

} // namespace

void FillPictureKernels(TPictureKernels& k, TKernelSet set) {
    k.Median5Spatial = Median5SpatialC;
    k.Median5Temporal = Median5TemporalC;
    k.TemporalRow = TemporalRowC;
    if (set == TKernelSet::Auto) set = ChosenKernelSet();
    if ((set == TKernelSet::SSE2 || set == TKernelSet::AVX2) && KernelSetSupported(TKernelSet::SSE2))
        FillPictureKernelsSSE2(k);
    if (set == TKernelSet::AVX2 && KernelSetSupported(TKernelSet::AVX2)) FillPictureKernelsAVX2(k);
}

const TPictureKernels& PictureKernels() {
    static const TPictureKernels table = [] {
        TPictureKernels k{};
        FillPictureKernels(k, TKernelSet::Auto);
        return k;
    }();
    return table;
}

} // namespace korvane
