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
    FillBgrKernels<V>(k);
}

} // namespace korvane
