#pragma once
// Row kernels of the inverse-telecine measures. Each returns the unscaled sum of one
// row of bytes; callers add rows in 64 bits and scale once at the end.
#include <cstdint>

namespace korvane::ivtckernels {

// Sum over the n bytes of max(|x - y| - 16, 0)^2: how much two fields differ,
// ignoring noise below 16 levels.
uint64_t FieldDifferenceRow_c(const uint8_t* x, const uint8_t* y, int32_t n);
// Sum over the n bytes of max(min(|x - u| + |x - d|, 255) - |u - d| - 16, 0)^2 with
// u and d the bytes above and below: combing that a smooth gradient does not explain.
uint64_t CombRow_c(const uint8_t* up, const uint8_t* x, const uint8_t* down, int32_t n);

} // namespace korvane::ivtckernels
