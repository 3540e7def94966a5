#pragma once
// Per-row kernels of the picture filters (deinterlace medians, noise reduction, edge
// sharpening, BGR <-> planar rows), one table per instruction set. Every SIMD entry
// gives the same bytes as its C twin.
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
    // Spatial noise reduction of one row of w pixels held as planes (B at +0, G at
    // +cs, R at +2cs of every row pointer): rows are the count window rows inside the
    // picture (centre among them), the horizontal window is x - r..x + r clipped to
    // the row. Writes the planar out row. S in 1..1000, r in 1..10.
    void (*SpatialRow)(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count,
                       int32_t w, int32_t cs, int32_t r, int32_t S);
    // n bytes from the right end to the left: c[i] += (s x (c[i] - prev[i])) >> 8,
    // clamped; prev may be c - 3 (each byte reads its left neighbour before it
    // changes). s in -128..127.
    void (*SharpenRow)(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s);
    // w BGR pixels to three planes of cs bytes each, and back.
    void (*ToPlanes)(uint8_t* planes, const uint8_t* bgr, int32_t w, int32_t cs);
    void (*FromPlanes)(uint8_t* bgr, const uint8_t* planes, int32_t w, int32_t cs);
};

void FillPictureKernels(TPictureKernels& k, TKernelSet set);
void FillPictureKernelsSSE2(TPictureKernels& k);
void FillPictureKernelsSSE41(TPictureKernels& k);
void FillPictureKernelsAVX2(TPictureKernels& k);
// The table of the chosen kernel set (chosen once, or as the last
// SelectPictureKernels call made it).
const TPictureKernels& PictureKernels();
// Benchmarks and tests: run the filters with another kernel set. Not for use while
// filters run on other threads.
void SelectPictureKernels(TKernelSet set);
// True when the processor runs the SSSE3/SSE4.1 loops.
bool HasSSE41();

// The plain loops, also the SIMD loops' tails.
void TemporalRow_C(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S);
// Pixels x0..x1 - 1 of SpatialRow.
void SpatialPixels_C(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count,
                     int32_t w, int32_t cs, int32_t r, int32_t S, int32_t x0, int32_t x1);
void SharpenRow_C(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s);
void ToPlanes_C(uint8_t* planes, const uint8_t* bgr, int32_t x0, int32_t w, int32_t cs);
void FromPlanes_C(uint8_t* bgr, const uint8_t* planes, int32_t x0, int32_t w, int32_t cs);

} // namespace korvane
