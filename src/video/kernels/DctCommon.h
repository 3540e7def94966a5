#pragma once
// Constants shared by the DCT kernels of every instruction set.
#include <cstdint>

namespace korvane {

// 13-bit fixed-point constants of the accurate integer forward DCT.
constexpr int32_t kFix0298 = 2446, kFix0390 = 3196, kFix0541 = 4433, kFix0765 = 6270, kFix0899 = 7373,
                  kFix1175 = 9633, kFix1501 = 12299, kFix1847 = 15137, kFix1961 = 16069, kFix2053 = 16819,
                  kFix2562 = 20995, kFix3072 = 25172;
// Inverse DCT: 2048·√2·cos(kπ/16).
constexpr int32_t kW1 = 2841, kW2 = 2676, kW3 = 2408, kW5 = 1609, kW6 = 1108, kW7 = 565;

// ct[n][k] = c(k)/2 · cos((2n + 1)kπ/16): the float DCT basis, input index first.
const float (*FloatDCTBasisTransposed())[8];

} // namespace korvane
