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

void SpatialRowC(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count, int32_t w,
                 int32_t cs, int32_t r, int32_t S) {
    SpatialPixels_C(out, centre, rows, count, w, cs, r, S, 0, w);
}

void ToPlanesC(uint8_t* planes, const uint8_t* bgr, int32_t w, int32_t cs) {
    ToPlanes_C(planes, bgr, 0, w, cs);
}

void FromPlanesC(uint8_t* bgr, const uint8_t* planes, int32_t w, int32_t cs) {
    FromPlanes_C(bgr, planes, 0, w, cs);
}

} // namespace

void TemporalRow_C(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S) {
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

void SpatialPixels_C(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count,
                     int32_t w, int32_t cs, int32_t r, int32_t S, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x < x1; ++x) {
        const int32_t p0 = centre[x], p1 = centre[cs + x], p2 = centre[2 * cs + x];
        int64_t sum[3] = {int64_t(S) * p0, int64_t(S) * p1, int64_t(S) * p2};
        int64_t total = S;
        const int32_t xa = std::max(0, x - r), xb = std::min(w - 1, x + r);
        for (int32_t k = 0; k < count; ++k) {
            const uint8_t* row = rows[k];
            for (int32_t xx = xa; xx <= xb; ++xx) {
                const int32_t q0 = row[xx], q1 = row[cs + xx], q2 = row[2 * cs + xx];
                const int32_t d0 = p0 - q0, d1 = p1 - q1, d2 = p2 - q2;
                const int32_t wt = S - (d0 * d0 + d1 * d1 + d2 * d2);
                if (wt <= 0) continue;
                sum[0] += int64_t(wt) * q0;
                sum[1] += int64_t(wt) * q1;
                sum[2] += int64_t(wt) * q2;
                total += wt;
            }
        }
        for (int32_t c = 0; c < 3; ++c)
            out[c * cs + x] = uint8_t(sum[c] / total);
    }
}

void SharpenRow_C(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s) {
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t v = c[i] + ((s * (int32_t(c[i]) - prev[i])) >> 8);
        c[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void ToPlanes_C(uint8_t* planes, const uint8_t* bgr, int32_t x0, int32_t w, int32_t cs) {
    for (int32_t x = x0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c)
            planes[c * cs + x] = bgr[x * 3 + c];
}

void FromPlanes_C(uint8_t* bgr, const uint8_t* planes, int32_t x0, int32_t w, int32_t cs) {
    for (int32_t x = x0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c)
            bgr[x * 3 + c] = planes[c * cs + x];
}

bool HasSSE41() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
    }();
    return has;
#else
    return false;
#endif
}

void FillPictureKernels(TPictureKernels& k, TKernelSet set) {
    k.Median5Spatial = Median5SpatialC;
    k.Median5Temporal = Median5TemporalC;
    k.TemporalRow = TemporalRow_C;
    k.SpatialRow = SpatialRowC;
    k.SharpenRow = SharpenRow_C;
    k.ToPlanes = ToPlanesC;
    k.FromPlanes = FromPlanesC;
    if (set == TKernelSet::Auto) set = ChosenKernelSet();
    if ((set == TKernelSet::SSE2 || set == TKernelSet::AVX2) && KernelSetSupported(TKernelSet::SSE2)) {
        FillPictureKernelsSSE2(k);
        // The loops over 3-byte pixels need byte shuffles: SSE2-only processors keep C.
        if (HasSSE41()) FillPictureKernelsSSE41(k);
    }
    if (set == TKernelSet::AVX2 && KernelSetSupported(TKernelSet::AVX2)) FillPictureKernelsAVX2(k);
}

namespace {
TPictureKernels& ActiveTable() {
    static TPictureKernels table = [] {
        TPictureKernels k{};
        FillPictureKernels(k, TKernelSet::Auto);
        return k;
    }();
    return table;
}
} // namespace

const TPictureKernels& PictureKernels() {
    return ActiveTable();
}

void SelectPictureKernels(TKernelSet set) {
    FillPictureKernels(ActiveTable(), set);
}

} // namespace korvane
