#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <emmintrin.h>

namespace korvane {
namespace {
using V = __m128i;
constexpr int32_t Lanes = 16;
inline V VMin(V a, V b) {
    return _mm_min_epu8(a, b);
}
inline V VMax(V a, V b) {
    return _mm_max_epu8(a, b);
}
inline V VAvg(V a, V b) {
    return _mm_avg_epu8(a, b);
}
inline V VLoad(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const V*>(p));
}
inline void VStore(uint8_t* p, V v) {
    _mm_storeu_si128(reinterpret_cast<V*>(p), v);
}
#include "filters/kernels/PictureSimd.h"
} // namespace

void FillPictureKernelsSSE2(TPictureKernels& k) {
    k.Median5Spatial = Median5SpatialSimd;
    k.Median5Temporal = Median5TemporalSimd;
}

} // namespace korvane
