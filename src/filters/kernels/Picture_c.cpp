/*
 * C versions of the picture filter loops, and the shared table of function pointers that the
 * filters call through. FillPictureKernels first points every table entry at a C loop, then lets
 * the SSE2, SSE4.1 and AVX2 fill functions overwrite entries as the requested set and the
 * processor allow. ActiveTable builds one table on first use with the automatic choice, and
 * SelectPictureKernels refills that same table. The range forms (x0, x1) let the vector loops hand
 * their leftover pixels to the C code. ColorRunFits16 and ColorRunFits32 bound the values through
 * an op sequence to decide whether narrower arithmetic can run it.
 */
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {

// Example: (5, 1, 3, 4, 2) sorts its pairs to a=1, b=5 and d=2, e=4. Since a < d, a becomes c=3,
// giving a=3, b=5, d=2, e=4. Because a >= d, the result is min(3, 4) = 3, the median.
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

// The rounded average (x + y + 1) >> 1 equals what VAvg gives the SIMD loops, so the C and vector
// results match byte for byte.
void Median5SpatialC(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                     const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = Median5(above[i], below[i], (above[i] + below[i] + 1) >> 1, a[i], b[i]);
}

// Same five-way median, but the synthetic fifth value is the rounded average of a and b instead of
// above and below.
void Median5TemporalC(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                      const uint8_t* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = Median5(above[i], below[i], a[i], b[i], (a[i] + b[i] + 1) >> 1);
}

// The squared distance of two 3-byte pixels is at most 3 x 255^2 = 195075, so it fits int32
// without overflow.
inline int32_t Dist(const uint8_t* a, const uint8_t* b) {
    const int32_t d0 = int32_t(a[0]) - b[0], d1 = int32_t(a[1]) - b[1], d2 = int32_t(a[2]) - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// These wrappers adapt the whole-row signatures in the table to the range loops, starting at 0 and
// ending at w.
void SpatialRowC(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count, int32_t w,
                 int32_t cs, int32_t r, int32_t S) {
    SpatialPixels_C(out, centre, rows, count, w, cs, r, S, 0, w);
}

void DistanceRowC(uint16_t* e, const uint8_t* a, const uint8_t* b, int32_t w) {
    DistanceRow_C(e, a, b, 0, w);
}

void MaxRow5C(uint16_t* out, const uint16_t* in, int32_t w) {
    MaxRow5_C(out, in, 0, w, w);
}

void MaxRowsC(uint16_t* out, const uint16_t* const* rows, int32_t count, int32_t w) {
    MaxRows_C(out, rows, count, 0, w);
}

void ColorRunC(uint8_t* out, int32_t* v, int32_t n, int32_t cs, const TColorRunOp* ops, int32_t count, bool) {
    ColorRunPixels_C(out, v, 0, n, cs, ops, count);
}

void ColorRun16C(uint8_t* out, const int16_t* v, int32_t n, int32_t cs, const TColorRunOp* ops,
                 int32_t count) {
    ColorRun16Pixels_C(out, v, 0, n, cs, ops, count);
}

// ColorRun_Add, ColorRun_Scale and ColorRun_Rotate clamp each result to plus or minus
// ColorRunLimit, which keeps later ops in range.
inline int64_t ClampRun(int64_t v) {
    return std::clamp(v, -ColorRunLimit, ColorRunLimit);
}

void ToPlanesC(uint8_t* planes, const uint8_t* bgr, int32_t w, int32_t cs) {
    ToPlanes_C(planes, bgr, 0, w, cs);
}

void FromPlanesC(uint8_t* bgr, const uint8_t* planes, int32_t w, int32_t cs) {
    FromPlanes_C(bgr, planes, 0, w, cs);
}

} // namespace

namespace {
// Pixel c := (S c + wp p + wq q) / (S + wp + wq); a zero weight drops its neighbour.
inline void WeighPixel(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t wp, int32_t wq, int32_t S) {
    if (wp == 0 && wq == 0) return; // S x c / S
    // wp and wq are never negative, so total is at least S. Example: S=100, c=10, p=20, wp=50,
    // wq=0 gives (1000 + 1000) / 150 = 13, truncated.
    const int32_t total = S + wp + wq;
    for (int32_t k = 0; k < 3; ++k) {
        int32_t sum = S * c[k];
        if (wp) sum += wp * p[k];
        if (wq) sum += wq * q[k];
        c[k] = uint8_t(sum / total);
    }
}
} // namespace

// Works in place on c. A neighbour's weight is S minus its squared distance, floored at 0, and a
// null p or q contributes nothing.
void TemporalRow_C(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S) {
    for (int32_t x = 0; x < w; ++x, c += 3) {
        const int32_t wp = p ? std::max(S - Dist(c, p + x * 3), 0) : 0;
        const int32_t wq = q ? std::max(S - Dist(c, q + x * 3), 0) : 0;
        WeighPixel(c, p ? p + x * 3 : nullptr, q ? q + x * 3 : nullptr, wp, wq, S);
    }
}

// The distance is saturated at 65535 to fit uint16, and starting at x0 lets a vector loop hand
// over its tail.
void DistanceRow_C(uint16_t* e, const uint8_t* a, const uint8_t* b, int32_t x0, int32_t w) {
    for (int32_t x = x0; x < w; ++x)
        e[x] = uint16_t(std::min(Dist(a + 3 * x, b + 3 * x), 65535));
}

// Writes x0..x1-1 while reads are clipped to 0..w-1. out must be a separate buffer from in,
// because each window reaches two entries to the left that would already be overwritten.
void MaxRow5_C(uint16_t* out, const uint16_t* in, int32_t x0, int32_t x1, int32_t w) {
    for (int32_t x = x0; x < x1; ++x) {
        uint16_t m = 0;
        for (int32_t xx = std::max(0, x - 2); xx <= std::min(w - 1, x + 2); ++xx)
            m = std::max(m, in[xx]);
        out[x] = m;
    }
}

// With count zero, every output is 0.
void MaxRows_C(uint16_t* out, const uint16_t* const* rows, int32_t count, int32_t x0, int32_t w) {
    for (int32_t x = x0; x < w; ++x) {
        uint16_t m = 0;
        for (int32_t k = 0; k < count; ++k)
            m = std::max(m, rows[k][x]);
        out[x] = m;
    }
}

// Same weighting as TemporalRow_C, but the distances come from the precomputed uint16 rows mp and
// mq instead of being computed here.
void WeightedRow_C(uint8_t* c, const uint8_t* p, const uint8_t* q, const uint16_t* mp, const uint16_t* mq,
                   int32_t w, int32_t S) {
    for (int32_t x = 0; x < w; ++x, c += 3) {
        const int32_t wp = p ? std::max(S - int32_t(mp[x]), 0) : 0;
        const int32_t wq = q ? std::max(S - int32_t(mq[x]), 0) : 0;
        WeighPixel(c, p ? p + x * 3 : nullptr, q ? q + x * 3 : nullptr, wp, wq, S);
    }
}

// Planar layout: the three channels of a row lie cs bytes apart. The centre pixel weighs S. Each
// pixel within r columns in any of the count rows weighs S minus its squared distance, and only
// when that is positive. The sums are int64 because count x (2r + 1) weights of up to S x 255 can
// pass 32 bits.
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

// prev may point into c a few bytes to the left (the SSE2 and AVX2 loops use c - 3). Going from
// the right end reads each left neighbour before it is overwritten. Example: c=100, prev=80, s=64
// gives 100 + (1280 >> 8) = 105.
void SharpenRow_C(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s) {
    for (int32_t i = n - 1; i >= 0; --i) {
        const int32_t v = c[i] + ((s * (int32_t(c[i]) - prev[i])) >> 8);
        c[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Applies the ops in order to each planar int32 pixel and writes the results back into v. Each
// output byte is the value shifted right by 6 and clamped, e.g. 6400 becomes 100, and channel k
// lands in out plane 2 - k.
void ColorRunPixels_C(uint8_t* out, int32_t* v, int32_t x0, int32_t n, int32_t cs, const TColorRunOp* ops,
                      int32_t count) {
    for (int32_t x = x0; x < n; ++x) {
        int64_t c[3] = {v[x], v[cs + x], v[2 * cs + x]};
        for (int32_t i = 0; i < count; ++i) {
            const TColorRunOp& op = ops[i];
            switch (op.Kind) {
            // 8-bit fixed-point coefficients: the Y row sums to 255, and each chroma row sums to
            // 1, so grey has almost no chroma.
            case ColorRun_ToYUV: {
                const int64_t r = c[0], g = c[1], b = c[2];
                c[0] = (76 * r + 150 * g + 29 * b) >> 8;
                c[1] = (-43 * r - 84 * g + 128 * b) >> 8;
                c[2] = (128 * r - 107 * g - 20 * b) >> 8;
                break;
            }
            // Unlike the other ops, the two conversions don't clamp their results.
            case ColorRun_FromYUV: {
                const int64_t y = c[0], u = c[1], w = c[2];
                c[0] = y + ((358 * w) >> 8);
                c[1] = y + ((-88 * u - 182 * w) >> 8);
                c[2] = y + ((453 * u) >> 8);
                break;
            }
            case ColorRun_Add:
                for (int32_t k = 0; k < 3; ++k)
                    if (op.On[k]) c[k] = ClampRun(c[k] + op.A[k]);
                break;
            // Scales around the pivot B with A / 256 as the factor. Example: c=1000, B=200, A=128
            // gives (800 x 128 >> 8) + 200 = 600.
            case ColorRun_Scale:
                for (int32_t k = 0; k < 3; ++k)
                    if (op.On[k]) c[k] = ClampRun((((c[k] - op.B[k]) * op.A[k]) >> 8) + op.B[k]);
                break;
            // Mixes channels 1 and 2 with the pair (A[0], B[0]) / 256. (256, 0) leaves them
            // unchanged.
            case ColorRun_Rotate: {
                const int64_t u = c[1], w = c[2];
                c[1] = ClampRun((u * op.A[0] - w * op.B[0]) >> 8);
                c[2] = ClampRun((w * op.A[0] + u * op.B[0]) >> 8);
                break;
            }
            // Unknown kinds pass the values through here, while both fit checks reject them.
            default:
                break;
            }
        }
        for (int32_t k = 0; k < 3; ++k) {
            // The values stay within 32 bits: clamped, or a conversion of clamped values.
            v[k * cs + x] = int32_t(c[k]);
            const int64_t b = c[k] >> 6;
            out[(2 - k) * cs + x] = uint8_t(b < 0 ? 0 : b > 255 ? 255 : b);
        }
    }
}

void ColorRun16Pixels_C(uint8_t* out, const int16_t* v, int32_t x0, int32_t n, int32_t cs,
                        const TColorRunOp* ops, int32_t count) {
    // One pixel at a time through the 32-bit loop (planes one value apart).
    for (int32_t x = x0; x < n; ++x) {
        // Widens one pixel's three int16 values and runs it as a one-pixel row with plane stride
        // 1. v is not written back.
        int32_t w[3] = {v[x], v[cs + x], v[2 * cs + x]};
        uint8_t b[3];
        ColorRunPixels_C(b, w, 0, 1, 1, ops, count);
        // ColorRunPixels_C already reversed the channels, so b[0] holds channel 2.
        out[x] = b[0], out[cs + x] = b[1], out[2 * cs + x] = b[2];
    }
}

// Tracks an upper bound of each channel's absolute value through the ops. It returns false as soon
// as any bound or op parameter could leave the int16 range, and true only when every intermediate
// value fits.
bool ColorRunFits16(const TColorRunOp* ops, int32_t count, const int64_t (&lo)[3], const int64_t (&hi)[3]) {
    constexpr int64_t limit = 32767;
    int64_t m[3];
    for (int32_t k = 0; k < 3; ++k) {
        // The input range itself must already fit int16.
        if (lo[k] < -limit || hi[k] > limit) return false;
        m[k] = std::max(std::llabs(lo[k]), std::llabs(hi[k]));
    }
    for (int32_t i = 0; i < count; ++i) {
        const TColorRunOp& op = ops[i];
        int64_t n[3] = {m[0], m[1], m[2]};
        switch (op.Kind) {
        case ColorRun_ToYUV:
            // Coefficient sums 255 (Y) and 255 (U, V), plus one for the rounding down.
            n[0] = (m[0] * 76 + m[1] * 150 + m[2] * 29) / 256 + 1;
            n[1] = (m[0] * 43 + m[1] * 84 + m[2] * 128) / 256 + 1;
            n[2] = (m[0] * 128 + m[1] * 107 + m[2] * 20) / 256 + 1;
            break;
        case ColorRun_FromYUV:
            if (i + 1 == count) return true; // computed in 32 bits straight into bytes
            n[0] = m[0] + m[2] * 358 / 256 + 1;
            n[1] = m[0] + (m[1] * 88 + m[2] * 182) / 256 + 1;
            n[2] = m[0] + m[1] * 453 / 256 + 1;
            break;
        case ColorRun_Add:
            for (int32_t k = 0; k < 3; ++k)
                if (op.On[k]) {
                    if (std::llabs(op.A[k]) > limit) return false;
                    n[k] = m[k] + std::llabs(op.A[k]);
                }
            break;
        case ColorRun_Scale:
            for (int32_t k = 0; k < 3; ++k)
                if (op.On[k]) {
                    // A negative factor is rejected outright, not just bounded.
                    if (op.A[k] < 0 || op.A[k] > limit || std::llabs(op.B[k]) > limit) return false;
                    n[k] = ((m[k] + std::llabs(op.B[k])) * op.A[k] >> 8) + 1 + std::llabs(op.B[k]);
                }
            break;
        case ColorRun_Rotate:
            if (std::llabs(op.A[0]) > limit || std::llabs(op.B[0]) > limit) return false;
            // Both chroma channels share one bound: the larger input times |A| + |B|, shifted as
            // the op does.
            n[1] = n[2] = (std::max(m[1], m[2]) * (std::llabs(op.A[0]) + std::llabs(op.B[0])) >> 8) + 1;
            break;
        default:
            return false;
        }
        for (int32_t k = 0; k < 3; ++k) {
            if (n[k] > limit) return false;
            m[k] = n[k];
        }
    }
    return true;
}

// Same bound tracking for 32-bit loops, without checking the input range up front. Bounds after a
// clamping op are capped at ColorRunLimit, because ClampRun caps the real values there too.
bool ColorRunFits32(const TColorRunOp* ops, int32_t count, const int64_t (&lo)[3], const int64_t (&hi)[3]) {
    // Interval bounds per channel; every product and sum must stay below 2^30.
    int64_t m[3];
    for (int32_t k = 0; k < 3; ++k)
        m[k] = std::max(std::llabs(lo[k]), std::llabs(hi[k]));
    constexpr int64_t limit = int64_t(1) << 30;
    auto ok = [&](int64_t v) { return v < limit; };
    for (int32_t i = 0; i < count; ++i) {
        const TColorRunOp& op = ops[i];
        int64_t n[3] = {m[0], m[1], m[2]};
        switch (op.Kind) {
        case ColorRun_ToYUV:
        case ColorRun_FromYUV: {
            // The largest coefficient sums of either matrix: 255 and 453 (+ the luma term).
            const int64_t big = std::max({m[0], m[1], m[2]});
            if (!ok(big * 712)) return false;
            // Three times the largest input is a loose bound on every converted channel.
            n[0] = n[1] = n[2] = big * 3;
            break;
        }
        case ColorRun_Add:
            for (int32_t k = 0; k < 3; ++k)
                if (op.On[k]) {
                    if (!ok(m[k] + std::llabs(op.A[k]))) return false;
                    n[k] = std::min<int64_t>(m[k] + std::llabs(op.A[k]), ColorRunLimit);
                }
            break;
        case ColorRun_Scale:
            for (int32_t k = 0; k < 3; ++k)
                if (op.On[k]) {
                    const int64_t p = (m[k] + std::llabs(op.B[k])) * std::llabs(op.A[k]);
                    if (!ok(p) || !ok((p >> 8) + 1 + std::llabs(op.B[k]))) return false;
                    n[k] = std::min<int64_t>((p >> 8) + 1 + std::llabs(op.B[k]), ColorRunLimit);
                }
            break;
        case ColorRun_Rotate: {
            const int64_t p = std::max(m[1], m[2]) * (std::llabs(op.A[0]) + std::llabs(op.B[0]));
            if (!ok(p)) return false;
            n[1] = n[2] = std::min<int64_t>((p >> 8) + 1, ColorRunLimit);
            break;
        }
        default:
            return false;
        }
        for (int32_t k = 0; k < 3; ++k)
            m[k] = n[k];
    }
    return true;
}

// Splits interleaved 3-byte pixels into three planes cs bytes apart, so cs must be at least w.
// Example: byte 1 of pixel 2 goes to planes[cs + 2].
void ToPlanes_C(uint8_t* planes, const uint8_t* bgr, int32_t x0, int32_t w, int32_t cs) {
    for (int32_t x = x0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c)
            planes[c * cs + x] = bgr[x * 3 + c];
}

// The inverse of ToPlanes_C: it interleaves the planes back into 3-byte pixels.
void FromPlanes_C(uint8_t* bgr, const uint8_t* planes, int32_t x0, int32_t w, int32_t cs) {
    for (int32_t x = x0; x < w; ++x)
        for (int32_t c = 0; c < 3; ++c)
            bgr[x * 3 + c] = planes[c * cs + x];
}

// Checked once and cached in a static. Both SSSE3 and SSE4.1 are required, and any non-x86 build
// reports false.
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

// Every entry is first set to C, so no entry is ever left null. Later fills overwrite earlier
// ones, and an AVX2 request also takes the SSE2 and SSE4.1 entries, so entries that
// FillPictureKernelsAVX2 leaves alone keep the best narrower loop. An unsupported request stays on
// C.
void FillPictureKernels(TPictureKernels& k, TKernelSet set) {
    k.Median5Spatial = Median5SpatialC;
    k.Median5Temporal = Median5TemporalC;
    k.TemporalRow = TemporalRow_C;
    k.SpatialRow = SpatialRowC;
    k.SharpenRow = SharpenRow_C;
    k.ToPlanes = ToPlanesC;
    k.FromPlanes = FromPlanesC;
    k.ColorRun = ColorRunC;
    k.ColorRun16 = ColorRun16C;
    k.DistanceRow = DistanceRowC;
    k.MaxRow5 = MaxRow5C;
    k.MaxRows = MaxRowsC;
    k.WeightedRow = WeightedRow_C;
    if (set == TKernelSet::Auto) set = ChosenKernelSet();
    if ((set == TKernelSet::SSE2 || set == TKernelSet::AVX2) && KernelSetSupported(TKernelSet::SSE2)) {
        FillPictureKernelsSSE2(k);
        // The loops over 3-byte pixels need byte shuffles: SSE2-only processors keep C.
        if (HasSSE41()) FillPictureKernelsSSE41(k);
    }
    if (set == TKernelSet::AVX2 && KernelSetSupported(TKernelSet::AVX2)) FillPictureKernelsAVX2(k);
}

namespace {
// A function-local static is initialised once, on first use. SelectPictureKernels rewrites it in
// place, so references returned by PictureKernels see the new loops.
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
