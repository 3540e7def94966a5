#pragma once
// Per-row kernels of the picture filters (deinterlace medians, temporal noise
// reduction), one table per instruction set. Every SIMD entry gives the same bytes
// as its C twin.
#include "video/kernels/FuncSet.h"

#include <cstdint>

namespace korvane {

struct TPictureKernels {
    // n bytes: out = median5(above, below, avg(above, below), a, b) with
    // avg(x, y) = (x + y + 1) >> 1. out may be a or b.
    void (*Median5Spatial)(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                           const uint8_t* b, int32_t n);
    // n bytes: out = median5(above, below, a, b, avg(a, b)).
    void (*Median5Temporal)(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                            const uint8_t* b, int32_t n);
    // Normal temporal noise reduction of w pixels of c with weight S (10..1000);
    // p or q may be null (absent).
    void (*TemporalRow)(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S);
};

void FillPictureKernels(TPictureKernels& k, TKernelSet set);
void FillPictureKernelsSSE2(TPictureKernels& k);
void FillPictureKernelsAVX2(TPictureKernels& k);
// The table of the chosen kernel set (chosen once).
const TPictureKernels& PictureKernels();

} // namespace korvane
