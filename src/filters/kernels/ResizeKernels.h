#pragma once
// Per-pixel loops of the two-pass resampler, chosen once per processor like the
// video kernels. A contribution table lists, for every target sample, the first
// source sample, the number of taps and their 14-bit weights (summing to 16384).
// Results are the weighted sum shifted right by 14 and clamped to 0..255.
#include "video/kernels/FuncSet.h"

#include <cstdint>
#include <vector>

namespace korvane {

struct TResizeContrib {
    int32_t SourceCount = 0; // m
    int32_t TargetCount = 0; // n
    // Per target sample.
    std::vector<int32_t> First, Count, Offset;
    std::vector<int32_t> Weights;
    // The same weights as 16-bit pairs for the SIMD loops: every sample's taps padded
    // to an even count with zero weights (Offset16 indexes Weights16, Count16 is even).
    // Valid only when Fits16 (every weight within the 16-bit range).
    std::vector<int32_t> Offset16, Count16;
    std::vector<int16_t> Weights16;
    bool Fits16 = false;
    // The wide loops weigh two target samples at once, so every sample gets the same
    // even number of taps (UniformTaps, zero weights after its own): per sample and
    // tap pair 8 int16 lanes, laid out for 3-byte pixels ([w0 w1] x 3, 0, 0) in
    // Lanes3 and for 4-byte pixels ([w0 w1] x 4) in Lanes4.
    int32_t UniformTaps = 0;
    std::vector<int16_t> Lanes3, Lanes4;
    // Largest index any tap (padding included) reaches: First + max(Count16, UniformTaps) - 1.
    int32_t LastTap = 0;
    // Single 8-bit planes: every sample's taps padded with zero weights to Taps8 (a
    // multiple of 8, at least UniformTaps), Taps8 int16 per sample in Lanes1.
    int32_t Taps8 = 0;
    std::vector<int16_t> Lanes1;
};

// One row of the horizontal pass. src holds the source row's pixels and at least
// 16 readable spare bytes after them (the caller pads); dst receives exactly
// TargetCount pixels of bytesPerPixel bytes (3 or 4).
using TResizeRowFunc = void (*)(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel,
                                const TResizeContrib& c);
// One target row of the vertical pass: bytes columns, taps rows (rows[k] weighted
// by weights[k]). weights16/taps16 are the padded 16-bit pairs (rows padded
// likewise with a valid pointer); loops that need them are only installed when
// the table fits.
using TResizeColumnFunc = void (*)(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights,
                                   int32_t taps, const int16_t* weights16, int32_t taps16, int32_t bytes);

// One row of a single 8-bit plane: exactly SourceCount readable source bytes in,
// TargetCount bytes out, each the weighted sum rounded ((sum + 8192) >> 14) and
// clamped. The loops that need Lanes1 are only installed when the table fits.
using TPlaneRowFunc = void (*)(uint8_t* dst, const uint8_t* src, const TResizeContrib& c);

struct TResizeFuncSet {
    TResizeRowFunc Row = nullptr;       // needs Fits16 unless it is the plain loop
    TResizeColumnFunc Column = nullptr; // likewise
    TResizeRowFunc PlainRow = nullptr;
    TResizeColumnFunc PlainColumn = nullptr;
    // The plane loops: rounded instead of truncated, otherwise as Row and Column.
    TPlaneRowFunc PlaneRow = nullptr;
    TResizeColumnFunc PlaneColumn = nullptr;
    TPlaneRowFunc PlainPlaneRow = nullptr;
    TResizeColumnFunc PlainPlaneColumn = nullptr;
};

// The loops of one kernel set (a set the processor cannot run falls back).
void FillResizeFuncSet(TResizeFuncSet& fs, TKernelSet set);
// The set chosen now for this processor and the active options.
TResizeFuncSet ResizeFuncs();

void ResizeRow_C(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c);
void ResizeColumn_C(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                    const int16_t* weights16, int32_t taps16, int32_t bytes);
void PlaneRow_C(uint8_t* dst, const uint8_t* src, const TResizeContrib& c);
void PlaneColumn_C(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                   const int16_t* weights16, int32_t taps16, int32_t bytes);
void PlaneRow_SSE2(uint8_t* dst, const uint8_t* src, const TResizeContrib& c);
void PlaneColumn_SSE2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                      const int16_t* weights16, int32_t taps16, int32_t bytes);
void PlaneRow_AVX2(uint8_t* dst, const uint8_t* src, const TResizeContrib& c);
void PlaneColumn_AVX2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                      const int16_t* weights16, int32_t taps16, int32_t bytes);
void ResizeRow_SSE2(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c);
void ResizeColumn_SSE2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       const int16_t* weights16, int32_t taps16, int32_t bytes);
void ResizeRow_AVX2(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c);
void ResizeColumn_AVX2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       const int16_t* weights16, int32_t taps16, int32_t bytes);

} // namespace korvane
