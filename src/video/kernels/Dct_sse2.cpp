// SSE2 DCTs, bit-exact with the plain kernels: the integer forward DCT (Dct128.h),
// the inverse DCT, and the float forward DCT, whose sums run over the input index in
// ascending order with separate multiply and add, as in the plain kernel.
#include "video/kernels/Dct128.h"
#include "video/kernels/DctCommon.h"
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

void FDCTIntBlocks(int16_t* out, const int16_t* in, int32_t count) {
    for (int32_t b = 0; b < count; ++b) FdctIntBlock128(out + 64 * b, in + 64 * b);
}

void FDCTInt(int16_t* out, const int16_t* in) { FDCTIntBlocks(out, in, 1); }

// ---- Inverse DCT: eight rows at once, products by madd, sums in 32 bits ----
// Each pass runs on lanes 0..3 and then on lanes 4..7, so the 32-bit values of one
// half stay in registers.

// The 16-bit lanes of one half of a and b interleaved, ready for madd.
template <bool Hi>
inline __m128i Interleave(__m128i a, __m128i b) {
    return Hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}
// 32-bit lane operations for IdctButterfly.
struct IdctOps128 {
    using V = __m128i;
    static KV_DCT_INLINE V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static KV_DCT_INLINE V Sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    // (181·v + 128) >> 8, wrapping: 181 = 4 · 45 + 1 and 45 = 9 · 5, three shift-and-add steps.
    static KV_DCT_INLINE V Scale181(V v) {
        const V v5 = _mm_add_epi32(v, _mm_slli_epi32(v, 2));
        const V v45 = _mm_add_epi32(v5, _mm_slli_epi32(v5, 3));
        const V p = _mm_add_epi32(_mm_slli_epi32(v45, 2), v);
        return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(128)), 8);
    }
};

// One pass over one half of the lanes, before its final shift: the row pass (Col
// false, scale 2^11, rounding 128) or the column pass (scale 2^8, rounding 8192,
// products rounded by 2^3).
template <bool Col, bool Hi>
KV_DCT_INLINE void IdctPassHalf(const __m128i* b, __m128i* o) {
    constexpr int16_t s = Col ? 256 : 2048;
    const __m128i round = _mm_set1_epi32(Col ? 8192 : 128);
    const __m128i p04 = Interleave<Hi>(b[0], b[4]), p17 = Interleave<Hi>(b[1], b[7]);
    const __m128i p53 = Interleave<Hi>(b[5], b[3]), p26 = Interleave<Hi>(b[2], b[6]);
    // x0 ± x1 straight from madd: s·b0 ± s·b4 plus the rounding term.
    __m128i x8 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(s, s)), round);
    __m128i x0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(s, -s)), round);
    __m128i x4 = _mm_madd_epi16(p17, Pair(kW1, kW7)), x5 = _mm_madd_epi16(p17, Pair(kW7, -kW1));
    __m128i x6 = _mm_madd_epi16(p53, Pair(kW5, kW3)), x7 = _mm_madd_epi16(p53, Pair(kW3, -kW5));
    __m128i x2 = _mm_madd_epi16(p26, Pair(kW6, -kW2)), x3 = _mm_madd_epi16(p26, Pair(kW2, kW6));
    if constexpr (Col) {
        const __m128i four = _mm_set1_epi32(4);
        x4 = _mm_srai_epi32(_mm_add_epi32(x4, four), 3);
        x5 = _mm_srai_epi32(_mm_add_epi32(x5, four), 3);
        x6 = _mm_srai_epi32(_mm_add_epi32(x6, four), 3);
        x7 = _mm_srai_epi32(_mm_add_epi32(x7, four), 3);
        x2 = _mm_srai_epi32(_mm_add_epi32(x2, four), 3);
        x3 = _mm_srai_epi32(_mm_add_epi32(x3, four), 3);
    }
    IdctButterfly<IdctOps128>(x0, x8, x2, x3, x4, x5, x6, x7, o);
}

void IDCT(int16_t* out, const int16_t* in) {
    __m128i b[8], lo[8], hi[8];
    // Transposed input: row u holds frequency u of every natural row.
    for (int i = 0; i < 8; ++i) b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
    IdctPassHalf<false, false>(b, lo);
    IdctPassHalf<false, true>(b, hi);
    // Bits 8..23 of each sum: the row result >> 8 wrapped to 16 bits like a store
    // into a 16-bit block.
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        b[i] = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(lo[i], 8), 16), _mm_srai_epi32(_mm_slli_epi32(hi[i], 8), 16));
    Transpose8x8(b); // b[v]: natural row v, lanes x
    IdctPassHalf<true, false>(b, lo);
    IdctPassHalf<true, true>(b, hi);
    const __m128i min = _mm_set1_epi16(-256), max = _mm_set1_epi16(255);
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo[i], 14), _mm_srai_epi32(hi[i], 14));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_max_epi16(min, _mm_min_epi16(max, v)));
    }
}

void FDCTFloat(int16_t* out, const int16_t* in) {
    const float(*ct)[8] = FloatDCTBasisTransposed();
    alignas(16) float t[8][8];
    for (int r = 0; r < 8; ++r) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (int c = 0; c < 8; ++c) {
            const __m128 x = _mm_set1_ps(static_cast<float>(in[r * 8 + c]));
            lo = _mm_add_ps(lo, _mm_mul_ps(x, _mm_load_ps(ct[c])));
            hi = _mm_add_ps(hi, _mm_mul_ps(x, _mm_load_ps(ct[c] + 4)));
        }
        _mm_store_ps(t[r], lo);
        _mm_store_ps(t[r] + 4, hi);
    }
    alignas(16) int16_t res[64];
    for (int u = 0; u < 8; ++u) {
        __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
        for (int r = 0; r < 8; ++r) {
            const __m128 x = _mm_set1_ps(t[r][u]);
            lo = _mm_add_ps(lo, _mm_mul_ps(x, _mm_load_ps(ct[r])));
            hi = _mm_add_ps(hi, _mm_mul_ps(x, _mm_load_ps(ct[r] + 4)));
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(res + 8 * u),
                        _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)));
    }
    for (int j = 0; j < 64; j += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_load_si128(reinterpret_cast<const __m128i*>(res + j)));
}

} // namespace

void InstallDct_SSE2(TMPEGVideoEncodeFuncSet& fs) {
    fs.FDCTInt = FDCTInt;
    fs.FDCTIntBlocks = FDCTIntBlocks;
    fs.FDCTFloat = FDCTFloat;
    fs.IDCT = IDCT;
}

} // namespace korvane
