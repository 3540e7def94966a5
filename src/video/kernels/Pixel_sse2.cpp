// SSE2 block statistics, fetch and store kernels.
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

inline __m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline __m128i LoadBlk(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void StoreBlk(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
// Folds the four 32-bit lanes into lane 0, first adding the upper 64 bits onto the lower, then the
// next 32.
inline int32_t Sum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return _mm_cvtsi128_si32(v);
}

// Handles two rows per pass by packing each row's 8 bytes into one half of a register.
template <int LineStep>
void Stats(const uint8_t* p, int32_t stride, int32_t* sum, int32_t* sumSq) {
    const __m128i z = _mm_setzero_si128();
    __m128i s = z, ss = z;
    for (int y = 0; y < 8; y += 2) {
        // Takes the second row LineStep strides down, then moves p past both rows.
        const __m128i rows = _mm_unpacklo_epi64(Load8(p), Load8(p + stride * LineStep));
        p += 2 * stride * LineStep;
        // _mm_sad_epu8 against zero adds the 8 bytes in each 64-bit half, so s keeps two partial
        // sums in lanes 0 and 2.
        s = _mm_add_epi64(s, _mm_sad_epu8(rows, z));
        const __m128i lo = _mm_unpacklo_epi8(rows, z), hi = _mm_unpackhi_epi8(rows, z);
        // Widens to 16 bits, then _mm_madd_epi16 squares the values and adds neighbouring pairs
        // into 32-bit lanes; each lane stays far below the int32_t limit.
        ss = _mm_add_epi32(ss, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    *sum = _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
    *sumSq = Sum32(ss);
}

template <int LineStep>
void ResidualStats(const uint8_t* cur, int32_t curStride, const uint8_t* pred, int32_t predStride, int32_t* sum,
                   int32_t* sumSq) {
    // Multiplying by a vector of ones with _mm_madd_epi16 sums adjacent signed differences into
    // 32-bit lanes. Plain byte SAD cannot do this, because the differences can be negative.
    const __m128i z = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i s = z, ss = z;
    for (int y = 0; y < 8; ++y, cur += curStride * LineStep, pred += predStride * LineStep) {
        const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(cur), z), _mm_unpacklo_epi8(Load8(pred), z));
        s = _mm_add_epi32(s, _mm_madd_epi16(d, one));
        ss = _mm_add_epi32(ss, _mm_madd_epi16(d, d));
    }
    *sum = Sum32(s);
    *sumSq = Sum32(ss);
}

void Fetch8x8(int16_t* blk, const uint8_t* p, int32_t stride) {
    const __m128i z = _mm_setzero_si128();
    // Zero-extends 8 bytes to eight int16_t values, so every stored value is in 0..255.
    for (int y = 0; y < 8; ++y, p += stride) StoreBlk(blk + 8 * y, _mm_unpacklo_epi8(Load8(p), z));
}

void FetchResidual8x8(int16_t* blk, const uint8_t* p, int32_t stride, const uint8_t* pred, int32_t predStride) {
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, p += stride, pred += predStride)
        StoreBlk(blk + 8 * y, _mm_sub_epi16(_mm_unpacklo_epi8(Load8(p), z), _mm_unpacklo_epi8(Load8(pred), z)));
}

// _mm_packus_epi16 saturates each value to 0..255, matching Clamp255 in the plain kernel. The row
// is packed with itself and only the low 8 bytes are stored.
void Store8x8(uint8_t* dst, int32_t stride, const int16_t* blk) {
    for (int y = 0; y < 8; ++y, dst += stride)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(LoadBlk(blk + 8 * y), LoadBlk(blk + 8 * y)));
}

inline int32_t ClampInt(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Clamps first, so the byte broadcast gets a value in 0..255, as in the plain Fill8x8.
void Fill8x8(uint8_t* dst, int32_t stride, int32_t value) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(ClampInt(value, 0, 255)));
    for (int y = 0; y < 8; ++y, dst += stride) _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
}

void AddResidual8x8(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride, const int16_t* blk) {
    const __m128i z = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, dst += dstStride, pred += predStride) {
        // The saturating add caps at the int16_t range, and packus then clamps to 0..255. The
        // output matches the plain kernel for every residual.
        const __m128i v = _mm_adds_epi16(_mm_unpacklo_epi8(Load8(pred), z), LoadBlk(blk + 8 * y));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
}

void AddConst8x8(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride, int32_t value) {
    const __m128i z = _mm_setzero_si128();
    // Beyond ±512 every result is already clamped, so the narrower constant is exact.
    const __m128i c = _mm_set1_epi16(static_cast<int16_t>(ClampInt(value, -512, 512)));
    for (int y = 0; y < 8; ++y, dst += dstStride, pred += predStride) {
        // With c in ±512 and pred in 0..255, the sum lies in −512..767, so the wrapping 16-bit add
        // cannot overflow.
        const __m128i v = _mm_add_epi16(_mm_unpacklo_epi8(Load8(pred), z), c);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v, v));
    }
}

} // namespace

// Leaves LeaveSIMD, Distortion, Copy, AverageRows and CopyPlane as the plain installer set them,
// so InstallPixel_C has to run first.
void InstallPixel_SSE2(TMPEGVideoEncodeFuncSet& fs) {
    fs.BlockStats = Stats<1>;
    fs.ResidualStats = ResidualStats<1>;
    fs.FieldBlockStats = Stats<2>;
    fs.FieldResidualStats = ResidualStats<2>;
    fs.Fetch8x8 = Fetch8x8;
    fs.FetchResidual8x8 = FetchResidual8x8;
    fs.Store8x8 = Store8x8;
    fs.Fill8x8 = Fill8x8;
    fs.AddResidual8x8 = AddResidual8x8;
    fs.AddConst8x8 = AddConst8x8;
}

} // namespace korvane
