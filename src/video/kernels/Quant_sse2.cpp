// SSE2 float quantiser family (the variants the SSE flag selects).
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

#include <cmath>

namespace korvane {
namespace {

inline __m128i LoadBlk(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlk(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Sign-extends the low four 16-bit values by pairing each value with itself and shifting each
// 32-bit lane right by 16 arithmetically. For example, −2 (0xFFFE) becomes 0xFFFEFFFE and then −2.
inline __m128i WidenLo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }
// s is 0 for non-negative lanes and −1 for negative ones, and (v xor s) − s negates only the
// negatives: −5 xor −1 = 4, and 4 − (−1) = 5.
inline __m128i Abs32(__m128i v) {
    const __m128i s = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}
inline int32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
}
inline __m128i Clamp2047(__m128i packed16) {
    return _mm_max_epi16(_mm_min_epi16(packed16, _mm_set1_epi16(2047)), _mm_set1_epi16(-2048));
}

int32_t SmallestQuantFloat(const int16_t* blocks, int32_t count, const float* recip) {
    __m128 best = _mm_setzero_ps();
    for (int k = 0; k < 64; k += 8) {
        __m128i m = _mm_setzero_si128();
        for (int b = 0; b < count; ++b) {
            const __m128i c = LoadBlk(blocks + b * 64 + k);
            // The larger of c and 0 − c is |c|, and the maximum is kept per position across all
            // blocks in 16-bit lanes.
            m = _mm_max_epi16(m, _mm_max_epi16(c, _mm_sub_epi16(_mm_setzero_si128(), c)));
        }
        // Each group of 8 positions splits into two 4-lane float products. best keeps the per-lane
        // maximum, which is reduced across lanes after the loop.
        best = _mm_max_ps(best, _mm_mul_ps(_mm_cvtepi32_ps(WidenLo(m)), _mm_loadu_ps(recip + k)));
        best = _mm_max_ps(best, _mm_mul_ps(_mm_cvtepi32_ps(WidenHi(m)), _mm_loadu_ps(recip + k + 4)));
    }
    alignas(16) float v[4];
    _mm_store_ps(v, best);
    float b = v[0];
    for (int i = 1; i < 4; ++i) b = v[i] > b ? v[i] : b;
    return static_cast<int32_t>(std::ceil(b));
}

// level = trunc((|c| + round) × recip) with the sign of c; 0 for c = 0.
inline __m128i QuantLane(__m128i c, const float* recip, const float* round, __m128i& total) {
    const __m128i sign = _mm_srai_epi32(c, 31);
    const __m128 a = _mm_cvtepi32_ps(Abs32(c));
    __m128i l = _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(a, _mm_loadu_ps(round)), _mm_loadu_ps(recip)));
    // Clears lanes whose coefficient is zero, since (0 + round) × recip can reach 1 or more.
    l = _mm_andnot_si128(_mm_cmpeq_epi32(c, _mm_setzero_si128()), l);
    // The total gathers magnitudes before the sign is put back, so it is the sum of absolute
    // levels.
    total = _mm_add_epi32(total, l);
    // Conditional negation: with sign −1, (l xor −1) − (−1) = −l; with sign 0, l is unchanged.
    return _mm_sub_epi32(_mm_xor_si128(l, sign), sign);
}

int32_t QuantFloat(int16_t* levels, const int16_t* coefs, const float* recip, const float* round) {
    __m128i total = _mm_setzero_si128();
    for (int j = 0; j < 64; j += 8) {
        const __m128i c = LoadBlk(coefs + j);
        const __m128i lo = QuantLane(WidenLo(c), recip + j, round + j, total);
        const __m128i hi = QuantLane(WidenHi(c), recip + j + 4, round + j + 4, total);
        // packs_epi32 saturates each level to the int16 range while joining the two halves in
        // order.
        StoreBlk(levels + j, _mm_packs_epi32(lo, hi));
    }
    return Sum32(total);
}

inline __m128i Trunc(__m128i v, const float* m) { return _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(v), _mm_loadu_ps(m))); }
// MPEG-1 oddification with the sign of the level.
inline __m128i Odd(__m128i t, __m128i l) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i pos = _mm_cmpgt_epi32(l, _mm_setzero_si128());
    // Selects (t − 1) | 1 for positive levels and t | 1 otherwise, as the scalar rule does. Lanes
    // whose level is zero are then cleared.
    const __m128i r = _mm_or_si128(_mm_and_si128(pos, _mm_or_si128(_mm_sub_epi32(t, one), one)),
                                   _mm_andnot_si128(pos, _mm_or_si128(t, one)));
    return _mm_andnot_si128(_mm_cmpeq_epi32(l, _mm_setzero_si128()), r);
}
// 2·l + sign(l)
inline __m128i TwiceAndSign(__m128i l) {
    // sgn is −1 from the arithmetic shift for negative lanes, 1 from the masked compare for
    // positive lanes, and 0 for zero. So l = 3 gives 7, l = −3 gives −7 and l = 0 gives 0.
    const __m128i sgn = _mm_or_si128(_mm_srai_epi32(l, 31), _mm_and_si128(_mm_cmpgt_epi32(l, _mm_setzero_si128()),
                                                                         _mm_set1_epi32(1)));
    return _mm_add_epi32(_mm_add_epi32(l, l), sgn);
}

void MismatchControl(int16_t* rec) {
    __m128i s = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    // madd with ones adds adjacent 16-bit pairs into 32-bit lanes, so the sum of 64 values cannot
    // overflow 16 bits.
    for (int j = 0; j < 64; j += 8) s = _mm_add_epi32(s, _mm_madd_epi16(LoadBlk(rec + j), one));
    if ((Sum32(s) & 1) == 0) rec[63] = static_cast<int16_t>(rec[63] ^ 1);
}

template <bool MPEG1>
void DequantIntraFloat(int16_t* rec, const int16_t* levels, const float* mult, int32_t dcMult) {
    for (int j = 0; j < 64; j += 8) {
        const __m128i l = LoadBlk(levels + j);
        const __m128i l0 = WidenLo(l), l1 = WidenHi(l);
        // Lane 0 is first computed by the AC rule and is overwritten with the DC value after the
        // loop.
        __m128i t0 = Trunc(l0, mult + j), t1 = Trunc(l1, mult + j + 4);
        if constexpr (MPEG1) {
            t0 = Odd(t0, l0);
            t1 = Odd(t1, l1);
        }
        StoreBlk(rec + j, Clamp2047(_mm_packs_epi32(t0, t1)));
    }
    // This write must follow the stores and come before mismatch control. Otherwise the DC lane
    // would keep the AC result or be left out of the parity.
    rec[0] = static_cast<int16_t>(levels[0] * dcMult);
    if constexpr (!MPEG1) MismatchControl(rec);
}

template <bool MPEG1>
void DequantNonIntraFloat(int16_t* rec, const int16_t* levels, const float* mult) {
    for (int j = 0; j < 64; j += 8) {
        const __m128i l = LoadBlk(levels + j);
        const __m128i l0 = WidenLo(l), l1 = WidenHi(l);
        // Zero levels give zero through TwiceAndSign and Trunc, so MPEG-2 needs no masking. MPEG-1
        // passes the original levels to Odd for their sign and zero test.
        __m128i t0 = Trunc(TwiceAndSign(l0), mult + j), t1 = Trunc(TwiceAndSign(l1), mult + j + 4);
        if constexpr (MPEG1) {
            t0 = Odd(t0, l0);
            t1 = Odd(t1, l1);
        }
        StoreBlk(rec + j, Clamp2047(_mm_packs_epi32(t0, t1)));
    }
    if constexpr (!MPEG1) MismatchControl(rec);
}

} // namespace

void InstallQuant_SSE2(TMPEGVideoEncodeFuncSet& fs) {
    // Only the float entries are replaced; the integer and single-coefficient entries keep
    // whatever was installed before.
    fs.SmallestQuantFloat = SmallestQuantFloat;
    fs.QuantFloat = QuantFloat;
    fs.DequantIntraMPEG1Float = DequantIntraFloat<true>;
    fs.DequantIntraMPEG2Float = DequantIntraFloat<false>;
    fs.DequantNonIntraMPEG1Float = DequantNonIntraFloat<true>;
    fs.DequantNonIntraMPEG2Float = DequantNonIntraFloat<false>;
}

} // namespace korvane
