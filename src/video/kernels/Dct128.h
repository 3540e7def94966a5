#pragma once
// The accurate integer forward DCT on 128-bit registers, one block at a time: a
// transpose, the row pass down the registers (FdctRowPass16) and the column pass across
// each register's lanes. Included by the SSE2 and AVX2 kernel files, each compiled
// with its own instruction flags; the anonymous namespace gives each its own copy
// (the AVX2 one uses the three-operand encodings).
#include "video/kernels/DctCommon.h"

#include <emmintrin.h>

namespace korvane {
namespace {

inline __m128i Pair(int16_t a, int16_t b) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                               static_cast<uint16_t>(a)));
}
// Division by 2^N truncating toward zero: the bias 2^N − 1 of negative lanes comes from
// a compare and a mask, leaving one shift per register (shifts share execution units
// with the transposes' shuffles).
template <int N>
inline __m128i DivPow2(__m128i x) {
    const __m128i bias = _mm_and_si128(_mm_cmplt_epi32(x, _mm_setzero_si128()), _mm_set1_epi32((1 << N) - 1));
    return _mm_srai_epi32(_mm_add_epi32(x, bias), N);
}

struct Ops128 {
    using V = __m128i;
    static KV_DCT_INLINE V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static KV_DCT_INLINE V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static KV_DCT_INLINE V Add32(V a, V b) { return _mm_add_epi32(a, b); }
    static KV_DCT_INLINE V Lo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static KV_DCT_INLINE V Hi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static KV_DCT_INLINE V Lo32(V a, V b) { return _mm_unpacklo_epi32(a, b); }
    static KV_DCT_INLINE V Hi32(V a, V b) { return _mm_unpackhi_epi32(a, b); }
    static KV_DCT_INLINE V Lo64(V a, V b) { return _mm_unpacklo_epi64(a, b); }
    static KV_DCT_INLINE V Hi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static KV_DCT_INLINE V MAdd(V a, V k) { return _mm_madd_epi16(a, k); }
    static KV_DCT_INLINE V Pair(int16_t a, int16_t b) { return korvane::Pair(a, b); }
    template <int N>
    static KV_DCT_INLINE V Descale(V lo, V hi) {
        return _mm_packs_epi32(DivPow2<N>(lo), DivPow2<N>(hi));
    }
};

inline void Transpose8x8(__m128i* r) { Transpose8x8x16<Ops128>(r); }

inline __m128i Pairs(int16_t a0, int16_t b0, int16_t a1, int16_t b1, int16_t a2, int16_t b2, int16_t a3, int16_t b3) {
    return _mm_setr_epi16(a0, b0, a1, b1, a2, b2, a3, b3);
}

// Column pass of one row-pass output across its lanes. y holds frequency u of rows
// 0, 1, 2, 3, 7, 6, 5, 4, so swapping its halves lines up the butterfly partners:
// the result is row u of the transposed output (lanes = vertical frequency 0..7).
KV_DCT_INLINE __m128i ColumnPassAcross(__m128i y) {
    const __m128i sw = _mm_shuffle_epi32(y, 0x4E);
    const __m128i sum = _mm_add_epi16(y, sw); // tmp0..tmp3 in lanes 0..3
    const __m128i dif = _mm_sub_epi16(y, sw); // tmp7, tmp6, tmp5, tmp4 in lanes 0..3
    // Pairs (tmp0, tmp1), (tmp7, tmp6), (tmp2, tmp3), (tmp5, tmp4), and the same with
    // the halves swapped: each output lane meets one even or one odd pair in each.
    const __m128i p = _mm_unpacklo_epi32(sum, dif);
    const __m128i q = _mm_shuffle_epi32(p, 0x4E);
    constexpr int16_t K = 8192, A = kFix0541 + kFix0765, B = kFix0541, C = kFix0541 - kFix1847;
    constexpr TFdctOddWeights o1 = kFdctOdd1, o3 = kFdctOdd3, o5 = kFdctOdd5, o7 = kFdctOdd7;
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(p, Pairs(K, K, o1.k7, o1.k6, -B, -A, o3.k5, o3.k4)),
                                     _mm_madd_epi16(q, Pairs(K, K, o1.k5, o1.k4, A, B, o3.k7, o3.k6)));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(p, Pairs(K, -K, o5.k7, o5.k6, -C, -B, o7.k5, o7.k4)),
                                     _mm_madd_epi16(q, Pairs(-K, K, o5.k5, o5.k4, B, C, o7.k7, o7.k6)));
    return Ops128::Descale<17>(lo, hi);
}

// One block (every load happens before any store, so out may be in).
KV_DCT_INLINE void FdctIntBlock128(int16_t* out, const int16_t* in) {
    __m128i r[8], o[8];
    // Rows in the order 0, 1, 2, 3, 7, 6, 5, 4 (see ColumnPassAcross).
    static constexpr int kRow[8] = {0, 1, 2, 3, 7, 6, 5, 4};
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * kRow[i]));
    Transpose8x8(r);                // r[c]: column c of every row
    FdctRowPass16<Ops128>(r, o);    // o[u]: frequency u of every row
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), ColumnPassAcross(o[i]));
}

} // namespace
} // namespace korvane
