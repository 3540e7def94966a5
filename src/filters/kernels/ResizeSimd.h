#pragma once
// The 128-bit loops of the resampler, shared by the SSE2 and AVX2 files (each
// includes this into its own anonymous namespace and gets its own encoding).
#include "filters/kernels/ResizeKernels.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>

namespace {

using korvane::TResizeContrib;

// Taps of one target pixel in pairs: pixels j and j + 1 interleaved per channel
// and multiplied with (w[j], w[j + 1]) by one madd; four channel sums per step.
inline __m128i RowPixel3(const uint8_t* p, const int16_t* w, int32_t taps) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int32_t k = 0; k < taps; k += 2, p += 6) {
        int64_t bytes;
        std::memcpy(&bytes, p, 8);
        const __m128i t = _mm_unpacklo_epi8(_mm_cvtsi64_si128(bytes), zero); // a0 a1 a2 b0 b1 b2 . .
        const __m128i pair = _mm_unpacklo_epi16(t, _mm_srli_si128(t, 6));    // a0 b0 a1 b1 a2 b2 . .
        int32_t wp;
        std::memcpy(&wp, w + k, 4);
        // The fourth lane pairs leftover bytes with weights zeroed here.
        const __m128i weights = _mm_set_epi32(0, wp, wp, wp);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, weights));
    }
    return sum;
}

inline __m128i RowPixel4(const uint8_t* p, const int16_t* w, int32_t taps) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int32_t k = 0; k < taps; k += 2, p += 8) {
        const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        const __m128i pair = _mm_unpacklo_epi16(t, _mm_srli_si128(t, 8));
        int32_t wp;
        std::memcpy(&wp, w + k, 4);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(pair, _mm_set1_epi32(wp)));
    }
    return sum;
}

inline int32_t Pack14(__m128i sum) {
    const __m128i v = _mm_srai_epi32(sum, 14);
    const __m128i p = _mm_packs_epi32(v, v);
    return _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
}

inline void ResizeRow128(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c) {
    const int16_t* w16 = c.Weights16.data();
    if (bytesPerPixel == 4) {
        for (int32_t i = 0; i < c.TargetCount; ++i, dst += 4) {
            const int32_t v =
                Pack14(RowPixel4(src + int64_t(c.First[i]) * 4, w16 + c.Offset16[i], c.Count16[i]));
            std::memcpy(dst, &v, 4);
        }
    } else {
        for (int32_t i = 0; i < c.TargetCount; ++i, dst += 3) {
            const int32_t v =
                Pack14(RowPixel3(src + int64_t(c.First[i]) * 3, w16 + c.Offset16[i], c.Count16[i]));
            std::memcpy(dst, &v, 3);
        }
    }
}

// 16 byte columns of one target row: rows in pairs, bytes widened and interleaved
// so one madd weighs two rows. bias is added before the shift (8192 rounds).
inline void Column16(uint8_t* dst, const uint8_t* const* rows, const int16_t* w, int32_t taps, int32_t x,
                     int32_t bias = 0) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i start = _mm_set1_epi32(bias);
    __m128i s0 = start, s1 = start, s2 = start, s3 = start;
    for (int32_t k = 0; k < taps; k += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x));
        int32_t wp;
        std::memcpy(&wp, w + k, 4);
        const __m128i weights = _mm_set1_epi32(wp);
        const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b); // a0 b0 a1 b1 ...
        s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), weights));
        s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), weights));
        s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), weights));
        s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), weights));
    }
    const __m128i p0 = _mm_packs_epi32(_mm_srai_epi32(s0, 14), _mm_srai_epi32(s1, 14));
    const __m128i p1 = _mm_packs_epi32(_mm_srai_epi32(s2, 14), _mm_srai_epi32(s3, 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(p0, p1));
}

// Columns x..bytes - 1 one at a time, as the plain loop does.
inline void ColumnTail(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       int32_t x, int32_t bytes, int32_t bias = 0) {
    for (; x < bytes; ++x) {
        int32_t sum = bias;
        for (int32_t k = 0; k < taps; ++k)
            sum += weights[k] * rows[k][x];
        sum >>= 14;
        dst[x] = static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
    }
}

// Four plane samples' tap sums: v0..v3 each hold four partial sums of one sample;
// the result holds the four totals in order.
inline __m128i Total4(__m128i v0, __m128i v1, __m128i v2, __m128i v3) {
    const __m128i a = _mm_add_epi32(_mm_unpacklo_epi32(v0, v1), _mm_unpackhi_epi32(v0, v1)); // 0 1 0 1
    const __m128i b = _mm_add_epi32(_mm_unpacklo_epi32(v2, v3), _mm_unpackhi_epi32(v2, v3)); // 2 3 2 3
    return _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
}

// Eight taps of one plane sample: bytes widened and weighed by one madd.
inline __m128i PlaneTaps8(const uint8_t* p, const int16_t* w) {
    const __m128i v =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    return _mm_madd_epi16(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
}

// One sample as the plain loop does it (rounded); for the samples whose padded taps
// would read past the row.
inline uint8_t PlaneSample(const uint8_t* src, const TResizeContrib& c, int32_t i) {
    const int32_t* w = c.Weights.data() + c.Offset[i];
    const uint8_t* p = src + c.First[i];
    int32_t sum = 8192;
    for (int32_t k = 0; k < c.Count[i]; ++k)
        sum += w[k] * p[k];
    sum >>= 14;
    return static_cast<uint8_t>(sum < 0 ? 0 : sum > 255 ? 255 : sum);
}

// Four samples per step while all their padded taps stay inside the row, the rest
// one at a time.
inline void PlaneRow128(uint8_t* dst, const uint8_t* src, const TResizeContrib& c) {
    const int32_t taps = c.Taps8, n = c.TargetCount, m = c.SourceCount;
    const int32_t* first = c.First.data();
    const int16_t* lanes = c.Lanes1.data();
    const __m128i bias = _mm_set1_epi32(8192);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int32_t f0 = first[i], f1 = first[i + 1], f2 = first[i + 2], f3 = first[i + 3];
        if (std::max(std::max(f0, f1), std::max(f2, f3)) + taps > m) break;
        const int16_t* l = lanes + size_t(i) * taps;
        __m128i v0 = _mm_setzero_si128(), v1 = v0, v2 = v0, v3 = v0;
        for (int32_t k = 0; k < taps; k += 8, l += 8) {
            v0 = _mm_add_epi32(v0, PlaneTaps8(src + f0 + k, l));
            v1 = _mm_add_epi32(v1, PlaneTaps8(src + f1 + k, l + taps));
            v2 = _mm_add_epi32(v2, PlaneTaps8(src + f2 + k, l + 2 * taps));
            v3 = _mm_add_epi32(v3, PlaneTaps8(src + f3 + k, l + 3 * taps));
        }
        const __m128i s = _mm_srai_epi32(_mm_add_epi32(Total4(v0, v1, v2, v3), bias), 14);
        const __m128i p = _mm_packs_epi32(s, s);
        const int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(p, p));
        std::memcpy(dst + i, &out, 4);
    }
    for (; i < n; ++i)
        dst[i] = PlaneSample(src, c, i);
}

inline void PlaneColumn128(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                           const int16_t* weights16, int32_t taps16, int32_t bytes) {
    int32_t x = 0;
    for (; x + 16 <= bytes; x += 16)
        Column16(dst, rows, weights16, taps16, x, 8192);
    ColumnTail(dst, rows, weights, taps, x, bytes, 8192);
}

} // namespace
