// SSE2 SAD, quarter-scale and work-buffer comparison kernels.
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline uint32_t Total(__m128i acc) {
    // sad_epu8 leaves one sum in each 64-bit half, and the low 32 bits of the two halves are
    // added.
    return static_cast<uint32_t>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8)));
}

// Horizontal pair sums of 16 bytes as two 16-bit halves.
struct PairSum {
    // lo holds the pair sums of bytes 0..7 and hi those of bytes 8..15, widened to 16 bits so they
    // cannot overflow.
    __m128i lo, hi;
};
inline PairSum HSum(const uint8_t* p) {
    const __m128i z = _mm_setzero_si128();
    // Reads 17 bytes, pairing each byte with its right neighbour.
    const __m128i a = Load(p), b = Load(p + 1);
    return {_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
            _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z))};
}
inline __m128i Quarter(const PairSum& u, const PairSum& d) {
    const __m128i two = _mm_set1_epi16(2);
    const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u.lo, d.lo), two), 2);
    const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(u.hi, d.hi), two), 2);
    // (up + down + 2) >> 2 rounds the four-sample average to nearest. The unsigned pack only
    // narrows, because the values cannot exceed 255.
    return _mm_packus_epi16(lo, hi);
}

template <int V, int Rows, int LineStep>
uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    // Rows are handled one per iteration, so any row count works.
    const int32_t step = stride * LineStep;
    __m128i acc = _mm_setzero_si128();
    if constexpr (V == 3) {
        PairSum up = HSum(ref);
        for (int y = 0; y < Rows; ++y) {
            // ref moves to the next line before it is read, so each row pairs the previous line's
            // sums with this line's, and Rows + 1 lines are read.
            ref += step;
            const PairSum down = HSum(ref);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur), Quarter(up, down)));
            up = down;
            cur += step;
        }
    } else if constexpr (V == 2) {
        // Each loaded reference line serves as the lower line of one row and the upper line of the
        // next.
        __m128i up = Load(ref);
        for (int y = 0; y < Rows; ++y) {
            ref += step;
            const __m128i down = Load(ref);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur), _mm_avg_epu8(up, down)));
            up = down;
            cur += step;
        }
    } else {
        for (int y = 0; y < Rows; ++y) {
            // The horizontal half-pel sample averages each byte with its right neighbour, rounding
            // up.
            const __m128i r = V == 1 ? _mm_avg_epu8(Load(ref), Load(ref + 1)) : Load(ref);
            acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur), r));
            cur += step;
            ref += step;
        }
    }
    return Total(acc);
}

uint32_t SadRGB16x16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, cur += stride, ref += stride)
        for (int x = 0; x < 48; x += 16) acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur + x), Load(ref + x)));
    return Total(acc);
}

uint32_t SadWork16x16(const uint8_t* cur, int32_t stride, const uint8_t* work) {
    __m128i acc = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, cur += stride, work += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(Load(cur), _mm_load_si128(reinterpret_cast<const __m128i*>(work))));
    return Total(acc);
}

// Loads four int16 values into the low 64 bits and zeroes the rest.
inline __m128i Load4Samples(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void QLoad4x4(int16_t* dst, const int16_t* q, int32_t qstride) {
    // Two rows of four go into each register, giving the same dense 16-entry layout as the scalar
    // loop.
    const __m128i a = _mm_unpacklo_epi64(Load4Samples(q), Load4Samples(q + qstride));
    const __m128i b = _mm_unpacklo_epi64(Load4Samples(q + 2 * qstride), Load4Samples(q + 3 * qstride));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8), b);
}

inline __m128i SquaredDiff(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    // madd of the difference with itself yields d0² + d1² in each 32-bit lane.
    return _mm_madd_epi16(d, d);
}
inline uint32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

uint32_t QSSD4x4(const int16_t* cur, const int16_t* q, int32_t qstride) {
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + 8));
    const __m128i r0 = _mm_unpacklo_epi64(Load4Samples(q), Load4Samples(q + qstride));
    const __m128i r1 = _mm_unpacklo_epi64(Load4Samples(q + 2 * qstride), Load4Samples(q + 3 * qstride));
    return Sum32(_mm_add_epi32(SquaredDiff(c0, r0), SquaredDiff(c1, r1)));
}

uint32_t QSSDRGB4x4(const int16_t* cur, const int16_t* q, int32_t qstride) {
    __m128i acc = _mm_setzero_si128();
    // Each 12-entry row is covered by an 8-entry load and a 4-entry load; cur advances by 12 and q
    // by qstride.
    for (int y = 0; y < 4; ++y, cur += 12, q += qstride) {
        const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        acc = _mm_add_epi32(acc, SquaredDiff(c0, r0));
        acc = _mm_add_epi32(acc, SquaredDiff(Load4Samples(cur + 8), Load4Samples(q + 8)));
    }
    return Sum32(acc);
}

} // namespace

// Sum4x4, Sum4x2 and SumRGB4x4 are not set here and keep the entries installed before.
void InstallSad_SSE2(TMPEGVideoEncodeFuncSet& fs) {
    fs.SAD16x16[0] = Sad16<0, 16, 1>;
    fs.SAD16x16[1] = Sad16<1, 16, 1>;
    fs.SAD16x16[2] = Sad16<2, 16, 1>;
    fs.SAD16x16[3] = Sad16<3, 16, 1>;
    fs.SADField16x8[0] = Sad16<0, 8, 2>;
    fs.SADField16x8[1] = Sad16<1, 8, 2>;
    fs.SADField16x8[2] = Sad16<2, 8, 2>;
    fs.SADField16x8[3] = Sad16<3, 8, 2>;
    fs.SADRGB16x16 = SadRGB16x16;
    fs.SADWork16x16 = SadWork16x16;
    fs.QLoad4x4 = QLoad4x4;
    fs.QSSD4x4 = QSSD4x4;
    fs.QSSDRGB4x4 = QSSDRGB4x4;
}

} // namespace korvane
