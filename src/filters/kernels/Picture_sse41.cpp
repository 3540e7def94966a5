// SSSE3/SSE4.1 loops over 3-byte pixels of the picture filters (byte shuffles split
// and merge the channels).
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <immintrin.h>

namespace korvane {
namespace {
#include "filters/kernels/SimdOps.h"

using V = __m128i;
#include "filters/kernels/BgrSimd.h"
} // namespace

void FillPictureKernelsSSE41(TPictureKernels& k) {
    k.TemporalRow = TemporalRowSimd<V>;
    k.SpatialRow = SpatialRowSimd<V>;
    k.ToPlanes = ToPlanesSimd<V>;
    k.FromPlanes = FromPlanesSimd<V>;
    k.ColorRun = ColorRunSimd<V>;
    k.DistanceRow = DistanceRowSimd<V>;
    k.MaxRow5 = MaxRow5Simd<V>;
    k.MaxRows = MaxRowsSimd<V>;
    k.WeightedRow = WeightedRowSimd<V>;
}

} // namespace korvane
