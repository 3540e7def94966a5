// SSE2 float forward DCT. Sums run over the input index in ascending order with
// separate multiply and add, as in the plain kernel, so results are identical.
#include "video/kernels/DctCommon.h"
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

// ---- Accurate integer forward DCT in 16-bit lanes (FdctPass16, DctCommon.h) ----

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
    template <int N>
    static KV_DCT_INLINE V Descale16(V x) {
        const V bias = _mm_and_si128(_mm_cmplt_epi16(x, _mm_setzero_si128()), _mm_set1_epi16((1 << N) - 1));
        return _mm_srai_epi16(_mm_add_epi16(x, bias), N);
    }
};

inline void Transpose8x8(__m128i* r) { Transpose8x8x16<Ops128>(r); }

void FDCTIntBlocks(int16_t* out, const int16_t* in, int32_t count) {
    for (int32_t b = 0; b < count; ++b, in += 64, out += 64) {
        __m128i r[8], o[8];
        for (int i = 0; i < 8; ++i) r[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
        Transpose8x8(r);                 // r[c]: column c of every row
        FdctPass16<Ops128, true>(r, o);  // o[u]: frequency u of every row
        Transpose8x8(o);                 // o[r]: row r, lanes u
        FdctPass16<Ops128, false>(o, r); // r[v]: frequency v, lanes u
        Transpose8x8(r);                 // r[u]: lanes v, the transposed output order
        for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), r[i]);
    }
}

void FDCTInt(int16_t* out, const int16_t* in) { FDCTIntBlocks(out, in, 1); }

// ---- Inverse DCT: eight rows at once, products by madd, sums in 32 bits ----

// 32-bit values of eight lanes as two halves.
struct Wide {
    __m128i lo, hi;
};
inline Wide Add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide Sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
template <int N>
inline Wide Sra(Wide a) {
    return {_mm_srai_epi32(a.lo, N), _mm_srai_epi32(a.hi, N)};
}
inline Wide AddConst(Wide a, int32_t c) {
    const __m128i k = _mm_set1_epi32(c);
    return {_mm_add_epi32(a.lo, k), _mm_add_epi32(a.hi, k)};
}
// Sign-extended and shifted left by N.
template <int N>
inline Wide Widen(__m128i v) {
    return {_mm_slli_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), N),
            _mm_slli_epi32(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), N)};
}
inline Wide MAdd(__m128i a, __m128i b, __m128i k) {
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
}
// (181·v + 128) >> 8 with the product wrapping in 32 bits, as in the plain kernel.
inline __m128i Scale181Half(__m128i v) {
    const __m128i p = _mm_add_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5)), _mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2))),
        v);
    return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(128)), 8);
}
inline Wide Scale181(Wide v) { return {Scale181Half(v.lo), Scale181Half(v.hi)}; }
// To 16 bits, wrapping like a store into a 16-bit block.
inline __m128i Narrow(Wide v) {
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(v.lo, 16), 16), _mm_srai_epi32(_mm_slli_epi32(v.hi, 16), 16));
}

template <bool Col>
inline void IdctPass(const __m128i* b, Wide* o) {
    Wide x0 = AddConst(Col ? Widen<8>(b[0]) : Widen<11>(b[0]), Col ? 8192 : 128);
    Wide x1 = Col ? Widen<8>(b[4]) : Widen<11>(b[4]);
    Wide x4 = MAdd(b[1], b[7], Pair(kW1, kW7)), x5 = MAdd(b[1], b[7], Pair(kW7, -kW1));
    Wide x6 = MAdd(b[5], b[3], Pair(kW5, kW3)), x7 = MAdd(b[5], b[3], Pair(kW3, -kW5));
    Wide x2 = MAdd(b[2], b[6], Pair(kW6, -kW2)), x3 = MAdd(b[2], b[6], Pair(kW2, kW6));
    if constexpr (Col) {
        x4 = Sra<3>(AddConst(x4, 4));
        x5 = Sra<3>(AddConst(x5, 4));
        x6 = Sra<3>(AddConst(x6, 4));
        x7 = Sra<3>(AddConst(x7, 4));
        x2 = Sra<3>(AddConst(x2, 4));
        x3 = Sra<3>(AddConst(x3, 4));
    }
    Wide x8 = Add(x0, x1);
    x0 = Sub(x0, x1);
    x1 = Add(x4, x6);
    x4 = Sub(x4, x6);
    x6 = Add(x5, x7);
    x5 = Sub(x5, x7);
    x7 = Add(x8, x3);
    x8 = Sub(x8, x3);
    x3 = Add(x0, x2);
    x0 = Sub(x0, x2);
    x2 = Scale181(Add(x4, x5));
    x4 = Scale181(Sub(x4, x5));
    constexpr int s = Col ? 14 : 8;
    o[0] = Sra<s>(Add(x7, x1));
    o[1] = Sra<s>(Add(x3, x2));
    o[2] = Sra<s>(Add(x0, x4));
    o[3] = Sra<s>(Add(x8, x6));
    o[4] = Sra<s>(Sub(x8, x6));
    o[5] = Sra<s>(Sub(x0, x4));
    o[6] = Sra<s>(Sub(x3, x2));
    o[7] = Sra<s>(Sub(x7, x1));
}

void IDCT(int16_t* out, const int16_t* in) {
    __m128i b[8];
    Wide o[8];
    // Transposed input: row u holds frequency u of every natural row.
    for (int i = 0; i < 8; ++i) b[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * i));
    IdctPass<false>(b, o);
    for (int i = 0; i < 8; ++i) b[i] = Narrow(o[i]);
    Transpose8x8(b); // b[v]: natural row v, lanes x
    IdctPass<true>(b, o);
    const __m128i lo = _mm_set1_epi16(-256), hi = _mm_set1_epi16(255);
    for (int i = 0; i < 8; ++i) {
        const __m128i v = _mm_packs_epi32(o[i].lo, o[i].hi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm_max_epi16(lo, _mm_min_epi16(hi, v)));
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
