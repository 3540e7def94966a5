#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <immintrin.h>

namespace korvane {
namespace {
using V = __m256i;
constexpr int32_t Lanes = 32;
inline V VMin(V a, V b) {
    return _mm256_min_epu8(a, b);
}
inline V VMax(V a, V b) {
    return _mm256_max_epu8(a, b);
}
inline V VAvg(V a, V b) {
    return _mm256_avg_epu8(a, b);
}
inline V VLoad(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
inline void VStore(uint8_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
#include "filters/kernels/PictureSimd.h"
} // namespace

void FillPictureKernelsAVX2(TPictureKernels& k) {
    k.Median5Spatial = Median5SpatialSimd;
    k.Median5Temporal = Median5TemporalSimd;
}

} // namespace korvane
