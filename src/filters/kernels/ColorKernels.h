#pragma once
// SIMD converters from BGR source pictures (24 and 32 bits) to the encoder's planar
// YCbCr 4:2:0 and 4:2:2, bit-exact with the encoder's table converters.
//
// The tables are 16.16 fixed-point products truncated from doubles, so they are not
// linear. Each one is fitted, per call, as T[v] = Base + Sign (v K + ((v M) >> 16))
// with a 16-bit M, and the fit is checked against all 256 entries; with a table set
// that does not fit the loops read the tables pixel by pixel. Both coefficient sets of the encoder fit.
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"

#include <cstdint>

namespace korvane {

struct TColorFit {
    int32_t Base = 0, K = 0, M = 0, Sign = 1;
};
// Fits for the nine forward tables, in the order RY GY BY RCb GCb BCb RCr GCr BCr.
struct TColorFitSet {
    TColorFit Fit[9];
};
// True when every forward table fits (and fills fits).
bool FitColorTables(const TMPEGVideoEncoder_ColorTables& t, TColorFitSet& fits);
// The same, remembering the last table set per thread: the converters run once per
// picture with the same tables, and fitting costs about as much as converting a
// twentieth of a 720 x 480 picture.
bool FitColorTablesCached(const TMPEGVideoEncoder_ColorTables& t, TColorFitSet& fits);

// How the SIMD loops weigh a fitted table: P = Sign K = W 2^Shift + Rem, with W a
// signed 16-bit weight, Shift in 0..3 and Rem in 0..2^Shift - 1; the entry of v is
// Base + W (v << Shift) + Rem v + Sign floor(v M / 65536).
struct TColorLane {
    int32_t W = 0, Shift = 0, Rem = 0, M = 0;
    bool Negative = false; // Sign < 0
};
// The nine lanes (order as in TColorFitSet) and the loop shape they call for: per
// output (Y, Cb, Cr, 12 bits each from bit 0) and channel (R, G, B, 4 bits each
// from bit 0) the flags below. Shapes with their own compiled loop (the two
// coefficient sets of the encoder) are listed after them; any other shape runs a
// loop that reads the flags as it goes.
enum : uint32_t {
    ColorLane_Negative = 1, // Sign < 0
    ColorLane_Shift = 2,    // Shift > 0
    ColorLane_RemOne = 4,   // Rem == 1
    ColorLane_RemMany = 8,  // Rem > 1 (a multiply)
};
// M == 0 (no fraction term) is not part of the shape: the loops multiply by 0.
struct TColorLanePlan {
    TColorFitSet Fits;
    TColorLane Lane[9];
    uint64_t Shape = 0;
};
constexpr uint64_t ColorShape(uint32_t r, uint32_t g, uint32_t b) {
    return uint64_t(r) | (uint64_t(g) << 4) | (uint64_t(b) << 8);
}
constexpr uint64_t ColorShape3(uint64_t y, uint64_t cb, uint64_t cr) {
    return y | (cb << 12) | (cr << 24);
}
inline constexpr uint64_t kColorShapeDefault =
    ColorShape3(ColorShape(0, ColorLane_Shift | ColorLane_RemOne, 0),
                ColorShape(ColorLane_Negative, ColorLane_Negative, 0), ColorShape(0, ColorLane_Negative, 0));
inline constexpr uint64_t kColorShapeBasic =
    ColorShape3(ColorShape(0, ColorLane_Shift | ColorLane_RemOne, 0),
                ColorShape(ColorLane_Negative, ColorLane_Negative, ColorLane_Shift),
                ColorShape(ColorLane_Shift, ColorLane_Negative, 0));
// False when the tables do not fit (the loops then read them pixel by pixel).
bool PlanColorLanes(const TMPEGVideoEncoder_ColorTables& t, TColorLanePlan& plan);

// Replaces the RGB24/RGB32 entries of fs.ToYUV with the loops of the given set (C,
// or a processor without SSE4.1, leaves fs as it is).
void InstallColorConversion(TMPEGVideoEncodeFuncSet& fs, TKernelSet set);

// [RGB24 = 0, RGB32 = 1][4:2:0 = 0, 4:2:2 = 1]
using TColorLoops = TToYUVFunc[2][2];
void FillColorLoopsSSE41(TColorLoops& loops);
void FillColorLoopsAVX2(TColorLoops& loops);

} // namespace korvane
