// AVX2 forward DCTs and inverse DCT, bit-exact with the plain kernels: the integer
// forward DCT two blocks per register (one block alone: the 128-bit flow of
// Dct128.h), the float DCT and the inverse DCT eight lines at once in 32-bit lanes.
#include "video/kernels/Dct128.h"
#include "video/kernels/DctCommon.h"
#include "video/kernels/KernelSets.h"

#include <immintrin.h>

// Keep multiply and add separate: fused operations would change float results.
#pragma GCC optimize("fp-contract=off")

namespace korvane {
namespace {

using V = __m256i;

inline V Set(int32_t x) { return _mm256_set1_epi32(x); }
inline V Add(V a, V b) { return _mm256_add_epi32(a, b); }
inline V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
inline V Mul(V a, int32_t k) { return _mm256_mullo_epi32(a, Set(k)); }

inline void Transpose(V* r) {
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

inline V LoadRow(const int16_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void StoreRows(int16_t* p, V a, V b) {
    // packs works per 128-bit lane: reorder quadwords afterwards.
    const V packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<V*>(p), packed);
}

// One block alone: the 128-bit flow (Dct128.h) in three-operand encodings.
void FDCTInt(int16_t* out, const int16_t* in) { FdctIntBlock128(out, in); }

// ---- Integer forward DCT of two blocks at once, 16-bit lanes ----
// Each 128-bit half of a register belongs to one block, so every shuffle stays
// inside its half. The data flow per block is the 128-bit one (Dct128.h): one
// transpose, the row pass down the registers (FdctRowPass16) and the column pass
// across each register's lanes (FdctColumnPassAcross), whose output lands directly
// in the transposed coefficient order.

KV_DCT_INLINE V Pair16(int16_t a, int16_t b) {
    return Set(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                    static_cast<uint16_t>(a)));
}
// Division by 2^N truncating toward zero as sign(x) · (|x| >> N): one shift instead of three.
template <int N>
KV_DCT_INLINE V DivPow2Abs(V x) {
    return _mm256_sign_epi32(_mm256_srli_epi32(_mm256_abs_epi32(x), N), x);
}

struct Ops256 {
    using V = __m256i;
    static KV_DCT_INLINE V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static KV_DCT_INLINE V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static KV_DCT_INLINE V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static KV_DCT_INLINE V Lo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static KV_DCT_INLINE V Hi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static KV_DCT_INLINE V Lo32(V a, V b) { return _mm256_unpacklo_epi32(a, b); }
    static KV_DCT_INLINE V Hi32(V a, V b) { return _mm256_unpackhi_epi32(a, b); }
    static KV_DCT_INLINE V Lo64(V a, V b) { return _mm256_unpacklo_epi64(a, b); }
    static KV_DCT_INLINE V Hi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static KV_DCT_INLINE V MAdd(V a, V k) { return _mm256_madd_epi16(a, k); }
    static KV_DCT_INLINE V Pair(int16_t a, int16_t b) { return Pair16(a, b); }
    // The same weight pairs in both halves.
    static KV_DCT_INLINE V Pairs(int16_t a0, int16_t b0, int16_t a1, int16_t b1, int16_t a2, int16_t b2, int16_t a3,
                                 int16_t b3) {
        return _mm256_setr_epi16(a0, b0, a1, b1, a2, b2, a3, b3, a0, b0, a1, b1, a2, b2, a3, b3);
    }
    static KV_DCT_INLINE V Swap64(V a) { return _mm256_shuffle_epi32(a, 0x4E); }
    template <int N>
    static KV_DCT_INLINE V Descale(V lo, V hi) {
        return _mm256_packs_epi32(DivPow2Abs<N>(lo), DivPow2Abs<N>(hi));
    }
};

// Blocks in and in + 64 to out and out + 64 (every load happens before any store).
KV_DCT_INLINE void FDCTIntPair(int16_t* out, const int16_t* in) {
    V r[8], o[8];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const int16_t* row = in + 8 * kFdctRowOrder[i];
        r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 64)), 1);
    }
    Transpose8x8x16<Ops256>(r);      // r[c]: column c, lanes r
    FdctRowPass16<Ops256>(r, o);     // o[u]: frequency u, lanes r
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
        const V v = FdctColumnPassAcross<Ops256>(o[i]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i), _mm256_castsi256_si128(v));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 + 8 * i), _mm256_extracti128_si256(v, 1));
    }
}

void FDCTIntBlocks(int16_t* out, const int16_t* in, int32_t count) {
    for (; count >= 2; count -= 2, in += 128, out += 128) FDCTIntPair(out, in);
    if (count > 0) FDCTInt(out, in);
}

void FDCTFloat(int16_t* out, const int16_t* in) {
    const float(*ct)[8] = FloatDCTBasisTransposed();
    alignas(32) float t[8][8];
    __m256 basis[8];
    for (int i = 0; i < 8; ++i) basis[i] = _mm256_load_ps(ct[i]);
    for (int r = 0; r < 8; ++r) {
        __m256 s = _mm256_setzero_ps();
        for (int c = 0; c < 8; ++c)
            s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(in[r * 8 + c])), basis[c]));
        _mm256_store_ps(t[r], s);
    }
    V res[8];
    for (int u = 0; u < 8; ++u) {
        __m256 s = _mm256_setzero_ps();
        for (int r = 0; r < 8; ++r) s = _mm256_add_ps(s, _mm256_mul_ps(_mm256_set1_ps(t[r][u]), basis[r]));
        res[u] = _mm256_cvtps_epi32(s);
    }
    for (int i = 0; i < 8; i += 2) StoreRows(out + 8 * i, res[i], res[i + 1]);
}

// 32-bit lane operations for IdctButterfly.
struct IdctOps256 {
    using V = __m256i;
    static KV_DCT_INLINE V Add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static KV_DCT_INLINE V Sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static KV_DCT_INLINE V Scale181(V v) { return _mm256_srai_epi32(Add(Mul(v, 181), Set(128)), 8); }
};

// Shared butterfly of both inverse passes; Col selects the column pass scaling.
template <bool Col>
inline void IdctPass(const V* b, V* o) {
    const V r8 = Set(Col ? 8192 : 128);
    V x0 = Add(_mm256_slli_epi32(b[0], Col ? 8 : 11), r8);
    V x1 = _mm256_slli_epi32(b[4], Col ? 8 : 11);
    V x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
    const V four = Set(Col ? 4 : 0);
    V x8 = Add(Mul(Add(x4, x5), kW7), four);
    if constexpr (Col) {
        x4 = _mm256_srai_epi32(Add(x8, Mul(x4, kW1 - kW7)), 3);
        x5 = _mm256_srai_epi32(Sub(x8, Mul(x5, kW1 + kW7)), 3);
    } else {
        x4 = Add(x8, Mul(x4, kW1 - kW7));
        x5 = Sub(x8, Mul(x5, kW1 + kW7));
    }
    x8 = Add(Mul(Add(x6, x7), kW3), four);
    if constexpr (Col) {
        x6 = _mm256_srai_epi32(Sub(x8, Mul(x6, kW3 - kW5)), 3);
        x7 = _mm256_srai_epi32(Sub(x8, Mul(x7, kW3 + kW5)), 3);
    } else {
        x6 = Sub(x8, Mul(x6, kW3 - kW5));
        x7 = Sub(x8, Mul(x7, kW3 + kW5));
    }
    x8 = Add(x0, x1);
    x0 = Sub(x0, x1);
    x1 = Add(Mul(Add(x3, x2), kW6), four);
    if constexpr (Col) {
        x2 = _mm256_srai_epi32(Sub(x1, Mul(x2, kW2 + kW6)), 3);
        x3 = _mm256_srai_epi32(Add(x1, Mul(x3, kW2 - kW6)), 3);
    } else {
        x2 = Sub(x1, Mul(x2, kW2 + kW6));
        x3 = Add(x1, Mul(x3, kW2 - kW6));
    }
    IdctButterfly<IdctOps256>(x0, x8, x2, x3, x4, x5, x6, x7, o);
    constexpr int s = Col ? 14 : 8;
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) o[i] = _mm256_srai_epi32(o[i], s);
}

void IDCT(int16_t* out, const int16_t* in) {
    V b[8], o[8];
    // Transposed input: row u holds frequency u of every natural row, so the row
    // pass runs on all eight rows directly.
    for (int i = 0; i < 8; ++i) b[i] = LoadRow(in + 8 * i);
    IdctPass<false>(b, o);
    // The row results are 16-bit in the reference arithmetic.
    for (int i = 0; i < 8; ++i) o[i] = _mm256_srai_epi32(_mm256_slli_epi32(o[i], 16), 16);
    Transpose(o); // o[v]: natural row v, lanes x
    IdctPass<true>(o, b);
    const V lo = Set(-256), hi = Set(255);
    for (int i = 0; i < 8; ++i) b[i] = _mm256_max_epi32(lo, _mm256_min_epi32(hi, b[i]));
    for (int i = 0; i < 8; i += 2) StoreRows(out + 8 * i, b[i], b[i + 1]);
}

} // namespace

void InstallDct_AVX2(TMPEGVideoEncodeFuncSet& fs) {
    fs.FDCTInt = FDCTInt;
    fs.FDCTIntBlocks = FDCTIntBlocks;
    fs.FDCTFloat = FDCTFloat;
    fs.IDCT = IDCT;
}

} // namespace korvane
