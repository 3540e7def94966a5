#pragma once
// Pixel and coefficient kernels of the video encoder, chosen once per processor.
//
// How to use it
//   1. At start-up call DetectProcessor() once (InitKernels() does it together with
//      the shared lookup tables). The environment options call SetActiveFlags() with
//      the user's "CPUOption" choices; SetKernelSetOverride() forces c|sse2|avx2.
//   2. Each encoder owns a TMPEGVideoEncodeFuncSet and calls FillFuncSet(fs) once;
//      motion searchers copy the record. Every entry is a plain function pointer,
//      safe to call from any thread.
//   3. Quantisers and dequantisers come as integer/float pairs with a selection
//      flag (UseFloat...). The inline helpers at the end of this file pick the
//      entry the flag selects, so callers need not test the flags themselves.
//   4. Coefficient blocks are int16_t[64], 32-byte aligned, held transposed: index
//      j holds the coefficient of natural position (j % 8) * 8 + j / 8. The forward
//      DCTs write that order and the inverse DCT reads it; quantiser tables
//      (QuantTables.h) are stored in the same order. Pixel blocks are row-major.
//   5. Strides are in bytes (signed). Field kernels take the picture stride and
//      step two lines themselves. Half-pel variant index = (dx & 1) | ((dy & 1) << 1):
//      0 full-pel, 1 horizontal, 2 vertical, 3 both.
//   6. Kernels may read up to one byte right of and one line below the block for
//      the half-pel variants, never more; pictures carry spare bytes for that.
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane {

struct TMPEGVideoEncoder_ColorTables; // ColorTables.h

// ---- Processor feature flags (one byte: detected, default and active sets) ----
enum : uint8_t {
    CPUFlag_MultiProcessor = 0x01,
    CPUFlag_MMX = 0x02,
    CPUFlag_MMX2 = 0x04,
    CPUFlag_SSE = 0x08,
    CPUFlag_SSE2 = 0x10,
    CPUFlag_3DNow = 0x20,
    CPUFlag_3DNowExt = 0x40,
};

// Which kernel set FillFuncSet installs. Auto follows the active flags (and uses
// AVX2 when the processor has it and SSE2 is active).
enum class TKernelSet { Auto, C, SSE2, AVX2 };

struct TProcessorInfo {
    uint8_t Detected = 0;  // features found on this machine (multiprocessor included)
    uint8_t Available = 0; // Detected | multiprocessor (that one may be requested anywhere)
    uint8_t Defaults = 0;  // Detected without the multiprocessor bit
    bool HasAVX2 = false;  // beyond the one-byte layout; only chooses the AVX2 set
};

// Raw detection results, so tests can feed machines other than this one.
struct TCPUIDResult {
    bool HasCPUID = true;
    uint32_t Leaf1EDX = 0;
    bool HasExtendedLeaf = false;
    uint32_t ExtLeafEDX = 0;
    bool SSEInstructionWorks = true; // the guarded xorps test
    int ProcessorCount = 1;
    bool AVX2 = false;
};
TProcessorInfo ProcessorInfoFromCPUID(const TCPUIDResult& r);

// Detects the processor (once; later calls return the stored result) and makes
// the defaults active.
const TProcessorInfo& DetectProcessor();
// Clears every flag whose prerequisites are missing from flags.
uint8_t ApplyPrerequisites(uint8_t flags);
// active := prerequisites applied to (requested & available). Returns the result.
uint8_t SetActiveFlags(uint8_t requested);
uint8_t ActiveFlags();
// Forces a kernel set regardless of the flags (still limited to what the processor
// runs: a set the machine lacks falls back to the best one below it).
void SetKernelSetOverride(TKernelSet set);
TKernelSet KernelSetOverride();
// "c", "sse2", "avx2", "auto" (case-insensitive); false for other words.
bool ParseKernelSet(const std::string& text, TKernelSet& set);
const char* KernelSetName(TKernelSet set);
bool KernelSetSupported(TKernelSet set); // C always; SSE2/AVX2 when the processor runs them
// The set FillFuncSet would install now (never Auto).
TKernelSet ChosenKernelSet();

// "CPUOption" environment section.
struct TCPUOptions {
    bool UseMMX = false, UseMMX2 = false, UseSSE = false, UseSSE2 = false, Use3DNow = false;
    bool UseMultiProcessor = false;
};
// "PrevEnv" = 0x7000000 + the seven detected bits in reverse order.
uint32_t PrevEnvValue(uint8_t detected);
TCPUOptions DefaultCPUOptions(const TProcessorInfo& info);
// Flags requested by the six options (before masking by SetActiveFlags). 3DNow!
// extensions follow "Use3DNow" together with MMX2.
uint8_t FlagsFromCPUOptions(const TCPUOptions& options);
// Start-up rule: the saved options count only when prevEnv matches this processor;
// otherwise the defaults stay. Returns the flags to hand to SetActiveFlags.
uint8_t RequestedFlagsAtStartup(const TProcessorInfo& info, uint32_t prevEnv, const TCPUOptions& saved);

// ---- Kernel signatures ----
using TSADFunc = uint32_t (*)(const uint8_t* cur, const uint8_t* ref, int32_t stride);
using TSADWorkFunc = uint32_t (*)(const uint8_t* cur, int32_t stride, const uint8_t* work16);
using TQLoadFunc = void (*)(int16_t* dst16, const int16_t* q, int32_t qstride);
using TQSSDFunc = uint32_t (*)(const int16_t* cur, const int16_t* q, int32_t qstride);
using TSumFunc = uint32_t (*)(const uint8_t* p, int32_t stride);
using TRGBSumFunc = void (*)(int16_t* out3, const uint8_t* rgb, int32_t stride);
using TMCFunc = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height);
using TWorkCopyFunc = void (*)(uint8_t* work16, const uint8_t* src, int32_t stride);
using TWorkAverageFunc = void (*)(uint8_t* dst16, const uint8_t* a16, const uint8_t* b16);
using TStatsFunc = void (*)(const uint8_t* p, int32_t stride, int32_t* sum, int32_t* sumSq);
using TResidualStatsFunc = void (*)(const uint8_t* cur, int32_t curStride, const uint8_t* pred, int32_t predStride,
                                    int32_t* sum, int32_t* sumSq);
using TSmallestQuantIntFunc = int32_t (*)(const int16_t* blocks, int32_t blockCount, const int32_t* limits);
using TSmallestQuantFloatFunc = int32_t (*)(const int16_t* blocks, int32_t blockCount, const float* recipLimits);
using TQuantIntFunc = int32_t (*)(int16_t* levels, const int16_t* coefs, const int32_t* step, const int32_t* round);
using TQuantFloatFunc = int32_t (*)(int16_t* levels, const int16_t* coefs, const float* recip, const float* round);
using TDequantIntraIntFunc = void (*)(int16_t* rec, const int16_t* levels, const int32_t* mult, int32_t dcMult);
using TDequantIntraFloatFunc = void (*)(int16_t* rec, const int16_t* levels, const float* mult, int32_t dcMult);
using TDequantNonIntraIntFunc = void (*)(int16_t* rec, const int16_t* levels, const int32_t* mult);
using TDequantNonIntraFloatFunc = void (*)(int16_t* rec, const int16_t* levels, const float* mult);
using TDequantSingleFunc = int32_t (*)(int32_t level, int32_t mult);
using TFetchFunc = void (*)(int16_t* blk, const uint8_t* p, int32_t stride);
using TFetchResidualFunc = void (*)(int16_t* blk, const uint8_t* p, int32_t stride, const uint8_t* pred,
                                    int32_t predStride);
using TStoreFunc = void (*)(uint8_t* dst, int32_t stride, const int16_t* blk);
using TFillFunc = void (*)(uint8_t* dst, int32_t stride, int32_t value);
using TAddResidualFunc = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride,
                                  const int16_t* blk);
using TAddConstFunc = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride,
                               int32_t value);
using TDCTFunc = void (*)(int16_t* out, const int16_t* in); // out may equal in
// count blocks of 64 coefficients stored one after another (a macroblock's blocks);
// out may equal in, otherwise the two must not overlap.
using TDCTBlocksFunc = void (*)(int16_t* out, const int16_t* in, int32_t count);
using TDCValueFunc = int32_t (*)(int32_t c);
using TDistortionFunc = double (*)(const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t width,
                                   int32_t height);
// Converters between a source picture (src/dst with its own stride, may be
// negative for bottom-up pictures) and the planar picture of the encoder.
using TToYUVFunc = void (*)(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool interlaced,
                            const TMPEGVideoEncoder_ColorTables* tables, uint8_t* y, int32_t yStride, uint8_t* cb,
                            uint8_t* cr, int32_t cStride);
using TFromYUVFunc = void (*)(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, bool interlaced,
                              const TMPEGVideoEncoder_ColorTables* tables, const uint8_t* y, int32_t yStride,
                              const uint8_t* cb, const uint8_t* cr, int32_t cStride);
using TCopyFunc = void (*)(void* dst, const void* src, size_t bytes);
using TAverageRowsFunc = void (*)(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes);
using TCopyPlaneFunc = void (*)(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                                int32_t width, int32_t height);

// Source formats of the converters, in table order.
enum TColorSourceFormat { ColorSource_RGB24 = 0, ColorSource_RGB32 = 1, ColorSource_CbYCrY = 2, ColorSource_YCbYCr = 3 };

struct TMPEGVideoEncodeFuncSet {
    void (*LeaveSIMD)();
    // Σ|cur − ref| over 16 × 16; [0] full-pel, [1] horizontal, [2] vertical, [3] both half-pel.
    TSADFunc SAD16x16[4];
    // The same over 16 × 8 lines two picture lines apart (one field); vertical
    // interpolation is between consecutive lines of that field.
    TSADFunc SADField16x8[4];
    TSADFunc SADRGB16x16;    // 48 bytes per row, stride of the RGB picture
    TSADWorkFunc SADWork16x16;
    // Quarter-scale: load the current 4 × 4 block of samples, SSD of 16 samples
    // against it, SSD of 48 samples (3 interleaved sums per sample), 4 × 4 and
    // 4 × 2 luma sums, per-colour 4 × 4 sums of 24-bit pixels.
    TQLoadFunc QLoad4x4;
    TQSSDFunc QSSD4x4;
    TQSSDFunc QSSDRGB4x4;
    TSumFunc Sum4x4;
    TSumFunc Sum4x2;
    TRGBSumFunc SumRGB4x4;
    TMCFunc PutLuma[4];   // 16 wide
    TMCFunc PutChroma[4]; // 8 wide
    TMCFunc AvgLuma[4];   // dst := (dst + interpolated + 1) >> 1
    TMCFunc AvgChroma[4];
    TWorkCopyFunc CopyToWork16x16;
    TWorkCopyFunc CopyToWork16x8;
    TWorkAverageFunc AverageWork;
    TStatsFunc BlockStats;
    TResidualStatsFunc ResidualStats;
    TStatsFunc FieldBlockStats;            // lines 0, 2, ..., 14 from p
    TResidualStatsFunc FieldResidualStats; // the same on both pictures
    TSmallestQuantIntFunc SmallestQuantInt;
    TSmallestQuantFloatFunc SmallestQuantFloat;
    bool UseFloatSmallestQuant;
    TQuantIntFunc QuantIntraInt;
    TQuantIntFunc QuantNonIntraInt;
    TQuantFloatFunc QuantFloat;
    bool UseFloatQuant;
    TDequantIntraIntFunc DequantIntraMPEG1Int;
    TDequantIntraFloatFunc DequantIntraMPEG1Float;
    bool UseFloatDequantIntraMPEG1;
    TDequantIntraIntFunc DequantIntraMPEG2Int;
    TDequantIntraFloatFunc DequantIntraMPEG2Float;
    bool UseFloatDequantIntraMPEG2;
    TDequantNonIntraIntFunc DequantNonIntraMPEG1Int;
    TDequantNonIntraFloatFunc DequantNonIntraMPEG1Float;
    bool UseFloatDequantNonIntraMPEG1;
    TDequantNonIntraIntFunc DequantNonIntraMPEG2Int;
    TDequantNonIntraFloatFunc DequantNonIntraMPEG2Float;
    bool UseFloatDequantNonIntraMPEG2;
    TDequantSingleFunc DequantSingleMPEG1;
    TDequantSingleFunc DequantSingleMPEG2;
    TFetchFunc Fetch8x8;
    TFetchResidualFunc FetchResidual8x8;
    TStoreFunc Store8x8; // clamp 0..255
    TFillFunc Fill8x8;
    TAddResidualFunc AddResidual8x8; // clamp(pred + r)
    TAddConstFunc AddConst8x8;       // clamp(pred + c)
    TDCTFunc FDCTInt;
    TDCTBlocksFunc FDCTIntBlocks; // FDCTInt on each block; the AVX2 set does two at once
    TDCTFunc FDCTFloat;
    TDCTFunc IDCT; // output clamped to −256..255
    TDCValueFunc IDCTDCValue;
    TDistortionFunc Distortion;
    // [source format][0 to 4:2:0, 1 to 4:2:2]
    TToYUVFunc ToYUV[4][2];
    // [destination format][0 from 4:2:0, 1 from 4:2:2]
    TFromYUVFunc FromYUV[4][2];
    TCopyFunc Copy;
    TAverageRowsFunc AverageRows;
    TCopyPlaneFunc CopyPlane;
};

// Builds the shared tables (once) and detects the processor.
void InitKernels();
// Fills fs with the set chosen by the active flags and the override.
void FillFuncSet(TMPEGVideoEncodeFuncSet& fs);
// Fills fs with one named set (C if the machine cannot run it); floatVariants sets
// the six selection flags. Used by tests and benchmarks.
void FillFuncSetFor(TMPEGVideoEncodeFuncSet& fs, TKernelSet set, bool floatVariants);

// ---- Helpers that follow the selection flags ----
inline int32_t SmallestQuantValue(const TMPEGVideoEncodeFuncSet& fs, const int16_t* blocks, int32_t count,
                                  const int32_t* limits, const float* recipLimits) {
    return fs.UseFloatSmallestQuant ? fs.SmallestQuantFloat(blocks, count, recipLimits)
                                    : fs.SmallestQuantInt(blocks, count, limits);
}

} // namespace korvane
