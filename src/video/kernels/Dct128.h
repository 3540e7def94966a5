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
    static KV_DCT_INLINE V Pairs(int16_t a0, int16_t b0, int16_t a1, int16_t b1, int16_t a2, int16_t b2, int16_t a3,
                                 int16_t b3) {
        return _mm_setr_epi16(a0, b0, a1, b1, a2, b2, a3, b3);
    }
    static KV_DCT_INLINE V Swap64(V a) { return _mm_shuffle_epi32(a, 0x4E); }
    template <int N>
    static KV_DCT_INLINE V Descale(V lo, V hi) {
        return _mm_packs_epi32(DivPow2<N>(lo), DivPow2<N>(hi));
    }
};

inline void Transpose8x8(__m128i* r) { Transpose8x8x16<Ops128>(r); }


// One block (every load happens before any store, so out may be in).
KV_DCT_INLINE void FdctIntBlock128(int16_t* out, const int16_t* in) {
    __m128i r[8], o[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * kFdctRowOrder[i]));
    Transpose8x8(r);                // r[c]: column c of every row
    FdctRowPass16<Ops128>(r, o);    // o[u]: frequency u of every row
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), FdctColumnPassAcross<Ops128>(o[i]));
}

} // namespace
} // namespace korvane
