#include "filters/kernels/IvtcKernels.h"

#include <algorithm>
#include <cstdlib>

namespace korvane::ivtckernels {

uint64_t FieldDifferenceRow_c(const uint8_t* x, const uint8_t* y, int32_t n) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = std::max(std::abs(int32_t(x[i]) - int32_t(y[i])) - 16, 0);
        sum += uint32_t(d * d);
    }
    return sum;
}

uint64_t CombRow_c(const uint8_t* up, const uint8_t* x, const uint8_t* down, int32_t n) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = x[i], u = up[i], d = down[i];
        const int32_t comb = std::min(std::abs(c - u) + std::abs(c - d), 255) - std::abs(u - d) - 16;
        if (comb > 0) sum += uint32_t(comb * comb);
    }
    return sum;
}

} // namespace korvane::ivtckernels
