#pragma once
// Lookup tables shared by the kernels and the motion searchers; built once by
// InitKernels() (or on first use) and read-only afterwards.
#include <cstdint>

namespace korvane {

struct TKernelTables {
    uint32_t AbsStorage[8193];    // |i| for i = −4096..4096
    uint32_t SquareStorage[8193]; // i² for i = −4096..4096
    uint8_t ClampStorage[4097];   // −2048..2048 -> 0..255
    const uint32_t* Abs;          // centred: Abs[i]
    const uint32_t* Square;
    const uint8_t* Clamp;
};
const TKernelTables& KernelTables();

struct TRingEntry {
    int8_t X, Y;
};
// 3969 entries: (0, 0), then the square rings of radius 1..31.
constexpr int kRingEntryCount = 3969;
const TRingEntry* RingTable();
// (1,0), (1,1), (0,1), (−1,1), (−1,0), (−1,−1), (0,−1), (1,−1); x right, y down.
extern const TRingEntry kHalfPelNeighbours[8];

} // namespace korvane
