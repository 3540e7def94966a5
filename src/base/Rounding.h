#pragma once
// The three float-to-integer conversions used across the encoder. Each caller
// picks the one its algorithm is defined with; they are not interchangeable.
#include <cmath>
#include <cstdint>

namespace korvane {

// Toward zero.
inline int64_t Trunc(long double x) { return static_cast<int64_t>(x); }

// Half away from zero: Trunc(x + 0.5) for x >= 0, Trunc(x - 0.5) otherwise.
inline int64_t Round(long double x) {
    return x >= 0 ? static_cast<int64_t>(x + 0.5L) : static_cast<int64_t>(x - 0.5L);
}

// Nearest with ties to even (the processor's default rounding mode).
inline int64_t RoundEven(long double x) { return static_cast<int64_t>(std::nearbyintl(x)); }

} // namespace korvane
