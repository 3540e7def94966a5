#pragma once
// Per-row kernels of the picture filters (deinterlace medians, noise reduction, edge
// sharpening, BGR <-> planar rows), one table per instruction set. Every SIMD entry
// gives the same bytes as its C twin.
#include "video/kernels/FuncSet.h"

#include <cstdint>

namespace korvane {

// One operation of a colour run that has left RGB, on working values (64 x byte).
enum TColorRunKind : int32_t {
    ColorRun_ToYUV,   // (R, G, B) -> (Y, U, V) in 8-bit fixed point
    ColorRun_FromYUV, // and back
    ColorRun_Add,     // v = clamp(v + A) on the channels that are On
    ColorRun_Scale,   // v = clamp((((v - B) x A) >> 8) + B) on the channels that are On
    ColorRun_Rotate,  // (U, V) -> clamp(((U k - V s) >> 8, (V k + U s) >> 8)), k = A[0], s = B[0]
};
struct TColorRunOp {
    int32_t Kind = ColorRun_Add;
    bool On[3] = {false, false, false};
    int32_t A[3] = {0, 0, 0}, B[3] = {0, 0, 0};
};
// Working values are clamped to +-ColorRunLimit by Add, Scale and Rotate.
inline constexpr int64_t ColorRunLimit = int64_t(1) << 24;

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
    // High-quality temporal reduction, in three parts. DistanceRow: e[x] = the squared
    // colour distance of a and b at pixel x, saturated to 65535 (only values below
    // the weight S <= 1000 matter). MaxRow5: out[x] = the largest in[x - 2..x + 2]
    // inside the row. MaxRows: out[x] = the largest rows[k][x] over count rows.
    // WeightedRow: c = (S c + wp p + wq q) / (S + wp + wq) with wp = max(S - mp[x], 0)
    // (p, mp null: absent; likewise q).
    void (*DistanceRow)(uint16_t* e, const uint8_t* a, const uint8_t* b, int32_t w);
    void (*MaxRow5)(uint16_t* out, const uint16_t* in, int32_t w);
    void (*MaxRows)(uint16_t* out, const uint16_t* const* rows, int32_t count, int32_t w);
    void (*WeightedRow)(uint8_t* c, const uint8_t* p, const uint8_t* q, const uint16_t* mp,
                        const uint16_t* mq, int32_t w, int32_t S);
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
    // The colour run over n pixels whose channel 0, 1, 2 working values are at v,
    // v + cs, v + 2cs (changed in place), then each clamp(v >> 6, 0, 255) into the byte
    // planes out (B, G, R planes: channel 2 at out, 1 at out + cs, 0 at out + 2cs).
    // fits32: the caller proved every intermediate fits 32 bits (the SIMD loops need it).
    void (*ColorRun)(uint8_t* out, int32_t* v, int32_t n, int32_t cs, const TColorRunOp* ops, int32_t count,
                     bool fits32);
    // The same run on 16-bit working values, for runs ColorRunFits16 accepted (every
    // value the run holds fits 16 bits; a last FromYUV may leave them): the bytes
    // as ColorRun writes them; v is left as it is.
    void (*ColorRun16)(uint8_t* out, const int16_t* v, int32_t n, int32_t cs, const TColorRunOp* ops,
                       int32_t count);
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
void DistanceRow_C(uint16_t* e, const uint8_t* a, const uint8_t* b, int32_t x0, int32_t w);
void MaxRow5_C(uint16_t* out, const uint16_t* in, int32_t x0, int32_t x1, int32_t w);
void MaxRows_C(uint16_t* out, const uint16_t* const* rows, int32_t count, int32_t x0, int32_t w);
void WeightedRow_C(uint8_t* c, const uint8_t* p, const uint8_t* q, const uint16_t* mp, const uint16_t* mq,
                   int32_t w, int32_t S);
// Pixels x0..x1 - 1 of SpatialRow.
void SpatialPixels_C(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count,
                     int32_t w, int32_t cs, int32_t r, int32_t S, int32_t x0, int32_t x1);
void SharpenRow_C(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s);
void ColorRunPixels_C(uint8_t* out, int32_t* v, int32_t x0, int32_t n, int32_t cs, const TColorRunOp* ops,
                      int32_t count);
// True when the run, started from channel values within lo..hi, keeps every
// product and sum within 32 bits.
// True when the run, started from channel values within lo..hi, keeps every value
// within signed 16 bits (but the results of a last FromYUV).
bool ColorRunFits16(const TColorRunOp* ops, int32_t count, const int64_t (&lo)[3], const int64_t (&hi)[3]);
// Pixels x0..n - 1 of ColorRun16.
void ColorRun16Pixels_C(uint8_t* out, const int16_t* v, int32_t x0, int32_t n, int32_t cs,
                        const TColorRunOp* ops, int32_t count);
bool ColorRunFits32(const TColorRunOp* ops, int32_t count, const int64_t (&lo)[3], const int64_t (&hi)[3]);
void ToPlanes_C(uint8_t* planes, const uint8_t* bgr, int32_t x0, int32_t w, int32_t cs);
void FromPlanes_C(uint8_t* bgr, const uint8_t* planes, int32_t x0, int32_t w, int32_t cs);

} // namespace korvane
