// SSSE3/SSE4.1 loops of the BGR to YCbCr conversion.
#include "filters/kernels/ColorKernels.h"

#include <algorithm>
#include <immintrin.h>
#include <vector>

namespace korvane {
namespace {
// In this order: the operations, the converters.
// clang-format off
#include "filters/kernels/SimdOps.h"
#include "filters/kernels/ColorSimd.h"
// clang-format on
} // namespace

void FillColorLoopsSSE41(TColorLoops& loops) {
    FillColorLoops<__m128i>(loops);
}

} // namespace korvane
