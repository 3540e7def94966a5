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

// Replaces the RGB24/RGB32 entries of fs.ToYUV with the loops of the given set (C,
// or a processor without SSE4.1, leaves fs as it is).
void InstallColorConversion(TMPEGVideoEncodeFuncSet& fs, TKernelSet set);

// [RGB24 = 0, RGB32 = 1][4:2:0 = 0, 4:2:2 = 1]
using TColorLoops = TToYUVFunc[2][2];
void FillColorLoopsSSE41(TColorLoops& loops);
void FillColorLoopsAVX2(TColorLoops& loops);

} // namespace korvane
