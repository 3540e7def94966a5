// SSE2 byte loops of the picture filters (medians, sharpening).
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <immintrin.h>

namespace korvane {
namespace {
#include "filters/kernels/SimdOps.h"

using V = __m128i;
// Lanes is the byte step of the loops in PictureSimd.h: one __m128i holds 16 unsigned bytes.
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
#include "filters/kernels/PictureSimd.h"

} // namespace

// Only the byte loops are set here; the 3-byte pixel loops come from the SSE4.1 file.
void FillPictureKernelsSSE2(TPictureKernels& k) {
    k.Median5Spatial = Median5SpatialSimd;
    k.Median5Temporal = Median5TemporalSimd;
    k.SharpenRow = SharpenRowSimd;
}

} // namespace korvane
