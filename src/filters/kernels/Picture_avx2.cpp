// AVX2 loops of the picture filters: the byte loops and the 3-byte pixel loops.
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <immintrin.h>

namespace korvane {
namespace {
#include "filters/kernels/SimdOps.h"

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
#include "filters/kernels/BgrSimd.h"
#include "filters/kernels/PictureSimd.h"
} // namespace

void FillPictureKernelsAVX2(TPictureKernels& k) {
    k.Median5Spatial = Median5SpatialSimd;
    k.Median5Temporal = Median5TemporalSimd;
    k.SharpenRow = SharpenRowSimd;
    FillBgrKernels<V>(k);
}

} // namespace korvane
