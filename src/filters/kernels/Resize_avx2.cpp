// AVX2 loops of the resampler; bit-exact with Resize_c.cpp. The vertical pass
// weighs 32 byte columns per step; the horizontal pass runs the 128-bit loop in
// the three-operand encoding.
#include "filters/kernels/ResizeSimd.h"

#include <immintrin.h>

namespace korvane {

namespace {

inline void Column32(uint8_t* dst, const uint8_t* const* rows, const int16_t* w, int32_t taps, int32_t x) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int32_t k = 0; k < taps; k += 2) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
        int32_t wp;
        std::memcpy(&wp, w + k, 4);
        const __m256i weights = _mm256_set1_epi32(wp);
        // Per 128-bit half, as in the SSE2 loop; the packs below undo the halves' order.
        const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), weights));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), weights));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), weights));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), weights));
    }
    const __m256i p0 = _mm256_packs_epi32(_mm256_srai_epi32(s0, 14), _mm256_srai_epi32(s1, 14));
    const __m256i p1 = _mm256_packs_epi32(_mm256_srai_epi32(s2, 14), _mm256_srai_epi32(s3, 14));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(p0, p1));
}

} // namespace

void ResizeRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c) {
    ResizeRow128(dst, src, bytesPerPixel, c);
}

void ResizeColumn_AVX2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       const int16_t* weights16, int32_t taps16, int32_t bytes) {
    int32_t x = 0;
    for (; x + 32 <= bytes; x += 32)
        Column32(dst, rows, weights16, taps16, x);
    for (; x + 16 <= bytes; x += 16)
        Column16(dst, rows, weights16, taps16, x);
    ColumnTail(dst, rows, weights, taps, x, bytes);
}

} // namespace korvane
