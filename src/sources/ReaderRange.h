#pragma once
// Arithmetic shared by the video and audio readers: positions far outside any
// source are held where sums and counts of them cannot overflow.
#include <algorithm>
#include <cstdint>

namespace korvane {

constexpr int64_t kReaderPositionLimit = int64_t(1) << 62;

inline int64_t LimitReaderPosition(int64_t value) {
    return std::clamp(value, -kReaderPositionLimit, kReaderPositionLimit);
}

// Position n relative to a range start, as an absolute position.
inline int64_t AbsoluteReaderPosition(int64_t n, int64_t rangeStart) {
    return LimitReaderPosition(n) + rangeStart; // both within 2^62: no overflow
}

} // namespace korvane
