/*
 * Computes the row sums for the inverse-telecine field-difference and comb measures. Each row is
 * cut into chunks of kChunk bytes that are summed in 32 bits, and the chunk sums are added into a
 * 64-bit total. With SSE2, each chunk runs 16 bytes per step and finishes with the scalar loop,
 * which computes the same terms; without SSE2, the scalar loop does the whole chunk.
 */
#include "filters/kernels/IvtcKernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::ivtckernels {

namespace {

// Each term is below 2^16 (at most 239^2), so 32-bit partial sums over chunks of this
// many bytes cannot overflow; the plain 32-bit loops let the compiler vectorise them.
constexpr int32_t kChunk = 1 << 16;

#if defined(__SSE2__)
// Squares of 16 bytes (each at most 255) added pairwise into four 32-bit lanes.
inline __m128i SquareSum(__m128i v) {
    // Bytes are widened to 16 bits and madd squares and adds adjacent pairs, so each lane gains
    // four squares per call, at most 4 x 255^2.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
    return _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
}
inline __m128i AbsDiff(__m128i a, __m128i b) {
    // For unsigned bytes one saturating subtraction is zero and the other is the difference, so
    // the OR is |a - b|.
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// The four lanes together stay within 32 bits because a chunk holds at most 65536 terms of at most
// 239^2 each.
inline uint32_t Lanes(__m128i v) {
    alignas(16) uint32_t l[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), v);
    return l[0] + l[1] + l[2] + l[3];
}
#endif

uint32_t FieldDifferenceChunk(const uint8_t* x, const uint8_t* y, int32_t n) {
    uint32_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    {
        const __m128i sixteen = _mm_set1_epi8(16);
        __m128i acc = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
            // Subtracting 16 with saturation gives max(|x - y| - 16, 0), the same value the scalar
            // loop computes.
            acc = _mm_add_epi32(acc, SquareSum(_mm_subs_epu8(AbsDiff(a, b), sixteen)));
        }
        sum = Lanes(acc);
    }
#endif
    // Handles the tail of fewer than 16 bytes, or the whole chunk without SSE2.
    for (; i < n; ++i) {
        int32_t d = int32_t(x[i]) - int32_t(y[i]);
        d = d < 0 ? -d : d;
        d = d > 16 ? d - 16 : 0;
        sum += uint32_t(d * d);
    }
    return sum;
}

uint32_t CombChunk(const uint8_t* up, const uint8_t* x, const uint8_t* down, int32_t n) {
    uint32_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    {
        // min(|c-u| + |c-d|, 255) is the saturating byte sum; the two saturating
        // subtractions give max(s - |u-d| - 16, 0).
        const __m128i sixteen = _mm_set1_epi8(16);
        __m128i acc = _mm_setzero_si128();
        for (; i + 16 <= n; i += 16) {
            const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + i));
            const __m128i s = _mm_adds_epu8(AbsDiff(c, u), AbsDiff(c, d));
            acc = _mm_add_epi32(acc, SquareSum(_mm_subs_epu8(_mm_subs_epu8(s, AbsDiff(u, d)), sixteen)));
        }
        sum = Lanes(acc);
    }
#endif
    for (; i < n; ++i) {
        const int32_t c = x[i], u = up[i], d = down[i];
        int32_t cu = c - u, cd = c - d, ud = u - d;
        cu = cu < 0 ? -cu : cu;
        cd = cd < 0 ? -cd : cd;
        ud = ud < 0 ? -ud : ud;
        int32_t s = cu + cd;
        // The clamp to 255 mirrors the saturating byte add; for example c = 200 and u = d = 100
        // give s = 200, comb = 184 and a term of 33856.
        s = s < 255 ? s : 255;
        int32_t comb = s - ud - 16;
        comb = comb > 0 ? comb : 0;
        sum += uint32_t(comb * comb);
    }
    return sum;
}

} // namespace

uint64_t FieldDifferenceRow_c(const uint8_t* x, const uint8_t* y, int32_t n) {
    uint64_t sum = 0;
    // For n = 150000 the chunks are 65536, 65536 and 18928 bytes; n <= 0 returns 0.
    for (int32_t at = 0; at < n; at += kChunk)
        sum += FieldDifferenceChunk(x + at, y + at, std::min(kChunk, n - at));
    return sum;
}

uint64_t CombRow_c(const uint8_t* up, const uint8_t* x, const uint8_t* down, int32_t n) {
    uint64_t sum = 0;
    // Chunked in the same way as FieldDifferenceRow_c, so each CombChunk sum fits 32 bits.
    for (int32_t at = 0; at < n; at += kChunk)
        sum += CombChunk(up + at, x + at, down + at, std::min(kChunk, n - at));
    return sum;
}

} // namespace korvane::ivtckernels
