// SSE2 float forward DCT. Sums run over the input index in ascending order with
// separate multiply and add, as in the plain kernel, so results are identical.
#include "video/kernels/DctCommon.h"
#include "video/kernels/KernelSets.h"

#include <emmintrin.h>

namespace korvane {
namespace {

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

void InstallDct_SSE2(TMPEGVideoEncodeFuncSet& fs) { fs.FDCTFloat = FDCTFloat; }

} // namespace korvane
