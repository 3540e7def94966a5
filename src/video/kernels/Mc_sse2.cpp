// SSE2 motion-compensation and work-buffer kernels.
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

// Width 16 uses full registers, width 8 the low halves.
template <int Width>
inline __m128i Load(const uint8_t* p) {
    // Width 8 reads and writes only 8 bytes, so an 8-wide block never touches bytes past its row.
    if constexpr (Width == 16) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <int Width>
inline void Store(uint8_t* p, __m128i v) {
    if constexpr (Width == 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// _mm_avg_epu8 only averages two values, so the four-sample case widens bytes to 16-bit lanes,
// adds them, then adds 2 and shifts right by 2. This gives the same result as the plain (a + b + c
// + d + 2) >> 2.
template <int Width>
inline __m128i QuarterAverage(const uint8_t* s, int32_t stride) {
    const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
    const __m128i a = Load<Width>(s), b = Load<Width>(s + 1), c = Load<Width>(s + stride),
                  d = Load<Width>(s + stride + 1);
    __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                               _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
    // The sum of four bytes is at most 1020, so 16-bit lanes cannot overflow.
    lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
    __m128i hi = z;
    // At width 8 only the low eight bytes carry data, so the high half is left as zero.
    if constexpr (Width == 16) {
        hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                           _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
        hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
    }
    // Every lane is at most 255 after the shift, so the saturating pack never clips and just
    // narrows back to bytes.
    return _mm_packus_epi16(lo, hi);
}

template <int V, int Width>
inline __m128i Predict(const uint8_t* s, int32_t stride) {
    // _mm_avg_epu8 computes (a + b + 1) >> 1, the same rounding the plain kernels use, so both
    // sets give identical predictions. A 16-wide load at s + 1 reads byte 16, so the source needs
    // one spare column.
    if constexpr (V == 0) return Load<Width>(s);
    else if constexpr (V == 1) return _mm_avg_epu8(Load<Width>(s), Load<Width>(s + 1));
    else if constexpr (V == 2) return _mm_avg_epu8(Load<Width>(s), Load<Width>(s + stride));
    else return QuarterAverage<Width>(s, stride);
}

template <int V, int Width, bool Average>
void Mc(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height) {
    for (int y = 0; y < height; ++y, dst += dstStride, src += srcStride) {
        __m128i p = Predict<V, Width>(src, srcStride);
        // Reads the current destination row, so the averaging variants need dst to hold the
        // earlier prediction.
        if constexpr (Average) p = _mm_avg_epu8(p, Load<Width>(dst));
        Store<Width>(dst, p);
    }
}

void CopyToWork16x16(uint8_t* work, const uint8_t* src, int32_t stride) {
    // The aligned store requires work to be 16-byte aligned; the source rows may be at any
    // address.
    for (int y = 0; y < 16; ++y) _mm_store_si128(reinterpret_cast<__m128i*>(work + 16 * y), Load<16>(src + y * stride));
}

void CopyToWork16x8(uint8_t* work, const uint8_t* src, int32_t stride) {
    for (int y = 0; y < 8; ++y) _mm_store_si128(reinterpret_cast<__m128i*>(work + 16 * y), Load<16>(src + y * stride));
}

void AverageWork(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    // The aligned loads and stores need dst, a and b all 16-byte aligned; the loop makes 16 passes
    // of 16 bytes.
    for (int i = 0; i < 256; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(dst + i),
                        _mm_avg_epu8(_mm_load_si128(reinterpret_cast<const __m128i*>(a + i)),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(b + i))));
}

} // namespace

// Takes over every slot that InstallMc_C fills, keeping the same V indexing.
void InstallMc_SSE2(TMPEGVideoEncodeFuncSet& fs) {
    fs.PutLuma[0] = Mc<0, 16, false>;
    fs.PutLuma[1] = Mc<1, 16, false>;
    fs.PutLuma[2] = Mc<2, 16, false>;
    fs.PutLuma[3] = Mc<3, 16, false>;
    fs.PutChroma[0] = Mc<0, 8, false>;
    fs.PutChroma[1] = Mc<1, 8, false>;
    fs.PutChroma[2] = Mc<2, 8, false>;
    fs.PutChroma[3] = Mc<3, 8, false>;
    fs.AvgLuma[0] = Mc<0, 16, true>;
    fs.AvgLuma[1] = Mc<1, 16, true>;
    fs.AvgLuma[2] = Mc<2, 16, true>;
    fs.AvgLuma[3] = Mc<3, 16, true>;
    fs.AvgChroma[0] = Mc<0, 8, true>;
    fs.AvgChroma[1] = Mc<1, 8, true>;
    fs.AvgChroma[2] = Mc<2, 8, true>;
    fs.AvgChroma[3] = Mc<3, 8, true>;
    fs.CopyToWork16x16 = CopyToWork16x16;
    fs.CopyToWork16x8 = CopyToWork16x8;
    fs.AverageWork = AverageWork;
}

} // namespace korvane
