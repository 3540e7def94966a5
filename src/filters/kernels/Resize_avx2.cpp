// AVX2 loops of the resampler; bit-exact with Resize_c.cpp. The vertical pass
// weighs 32 byte columns per step; the horizontal pass runs the 128-bit loop in
// the three-operand encoding.
#include "filters/kernels/ResizeSimd.h"

#include <immintrin.h>

namespace korvane {

namespace {

// Weighs bytes x..x+31 of every row into dst two taps at a time, so taps must be even. The sums
// start at bias, where 0 truncates like Clamp14 and 8192 rounds like Round14: a sum of 24576 gives
// 1 and 2 respectively.
inline void Column32(uint8_t* dst, const uint8_t* const* rows, const int16_t* w, int32_t taps, int32_t x,
                     int32_t bias = 0) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i start = _mm256_set1_epi32(bias);
    __m256i s0 = start, s1 = start, s2 = start, s3 = start;
    for (int32_t k = 0; k < taps; k += 2) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
        int32_t wp;
        // Taps k and k+1 share one 32-bit lane, so madd forms a*w[k] + b*w[k+1] for each column of
        // the interleaved rows.
        std::memcpy(&wp, w + k, 4);
        const __m256i weights = _mm256_set1_epi32(wp);
        // Per 128-bit half, as in the SSE2 loop; the packs below undo the halves' order.
        const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
        // In each half, s0 holds columns 0..3, s1 4..7, s2 8..11 and s3 12..15 of that half's
        // sixteen.
        s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), weights));
        s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), weights));
        s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), weights));
        s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), weights));
    }
    // Saturating to 16 bits and then to unsigned bytes clamps each column to 0..255, as the scalar
    // code does.
    const __m256i p0 = _mm256_packs_epi32(_mm256_srai_epi32(s0, 14), _mm256_srai_epi32(s1, 14));
    const __m256i p1 = _mm256_packs_epi32(_mm256_srai_epi32(s2, 14), _mm256_srai_epi32(s3, 14));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(p0, p1));
}

// Two target pixels per step, one in each 128-bit half: their tap pairs are loaded
// side by side and weighed with the pre-laid lanes (see TResizeContrib::Lanes3/4).
template <int Bpp>
inline __m256i RowPixelPair(const uint8_t* p0, const uint8_t* p1, const int16_t* l0, const int16_t* l1,
                            int32_t pairs) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero;
    for (int32_t k = 0; k < pairs; ++k, p0 += 2 * Bpp, p1 += 2 * Bpp, l0 += 8, l1 += 8) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), 1);
        const __m256i t = _mm256_unpacklo_epi8(v, zero);
        // Shifting each half by 2 * Bpp bytes lines up the next tap's channels with this tap's,
        // and the unpack interleaves them so madd yields one two-tap sum per channel lane.
        const __m256i pair = _mm256_unpacklo_epi16(t, _mm256_srli_si256(t, 2 * Bpp));
        const __m256i w = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(l0))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(l1)), 1);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pair, w));
    }
    // No rounding bias, matching ResizeRow_C; each pixel's channel bytes end in the low four bytes
    // of its half.
    const __m256i v = _mm256_srai_epi32(sum, 14);
    const __m256i p = _mm256_packs_epi32(v, v);
    return _mm256_packus_epi16(p, p);
}

template <int Bpp> void RowPairs(uint8_t* dst, const uint8_t* src, const TResizeContrib& c) {
    // Each target takes pairs * 8 int16 weights in the lane table.
    const int32_t pairs = c.UniformTaps / 2;
    const int16_t* lanes = (Bpp == 3 ? c.Lanes3 : c.Lanes4).data();
    int32_t i = 0;
    for (; i + 2 <= c.TargetCount; i += 2, dst += 2 * Bpp) {
        const __m256i r =
            RowPixelPair<Bpp>(src + int64_t(c.First[i]) * Bpp, src + int64_t(c.First[i + 1]) * Bpp,
                              lanes + size_t(i) * pairs * 8, lanes + size_t(i + 1) * pairs * 8, pairs);
        // Byte 0 starts the first pixel and byte 16 the second; only Bpp bytes of each are
        // written.
        const int32_t a = _mm256_cvtsi256_si32(r), b = _mm256_extract_epi32(r, 4);
        std::memcpy(dst, &a, Bpp);
        std::memcpy(dst + Bpp, &b, Bpp);
    }
    // An odd target count leaves one pixel, which is done on its own from the 16-bit weight table.
    if (i < c.TargetCount) {
        const int32_t v = Pack14(
            Bpp == 3
                ? RowPixel3(src + int64_t(c.First[i]) * 3, c.Weights16.data() + c.Offset16[i], c.Count16[i])
                : RowPixel4(src + int64_t(c.First[i]) * 4, c.Weights16.data() + c.Offset16[i], c.Count16[i]));
        std::memcpy(dst, &v, Bpp);
    }
}

} // namespace

void ResizeRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c) {
    // Any width but 4 bytes per pixel takes the three-byte path.
    if (bytesPerPixel == 4)
        RowPairs<4>(dst, src, c);
    else
        RowPairs<3>(dst, src, c);
}

void ResizeColumn_AVX2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       const int16_t* weights16, int32_t taps16, int32_t bytes) {
    int32_t x = 0;
    // Example: 50 bytes take a 32-byte block at 0, a 16-byte block at 32 and a tail of 48..49;
    // after the 32-byte loop, the 16-byte loop runs at most once.
    for (; x + 32 <= bytes; x += 32)
        Column32(dst, rows, weights16, taps16, x);
    for (; x + 16 <= bytes; x += 16)
        Column16(dst, rows, weights16, taps16, x);
    // The tail uses the 32-bit weights and their tap count.
    ColumnTail(dst, rows, weights, taps, x, bytes);
}

void PlaneRow_AVX2(uint8_t* dst, const uint8_t* src, const TResizeContrib& c) {
    PlaneRow128(dst, src, c);
}

void PlaneColumn_AVX2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                      const int16_t* weights16, int32_t taps16, int32_t bytes) {
    int32_t x = 0;
    // Bias 8192 makes all three stages round like PlaneColumn_C.
    for (; x + 32 <= bytes; x += 32)
        Column32(dst, rows, weights16, taps16, x, 8192);
    for (; x + 16 <= bytes; x += 16)
        Column16(dst, rows, weights16, taps16, x, 8192);
    ColumnTail(dst, rows, weights, taps, x, bytes, 8192);
}

} // namespace korvane
