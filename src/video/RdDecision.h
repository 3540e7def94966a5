#pragma once
// Distortion and bit counts of coded macroblocks, for choosing between coding
// modes by distortion + lambda × bits.
#include "video/RdQuant.h"
#include "video/kernels/FuncSet.h"

#include <cstdint>

namespace korvane {

// Bits of one block's coefficients and its end-of-block code (intra: without the DC term).
int32_t RdBlockBits(const TRdBitCosts& costs, int table, const uint8_t* scan, const int16_t* levels,
                    bool intra);
// Squared error of the block's reconstruction in the transform domain (the
// pixels' squared error); levels == nullptr: the block left uncoded.
int64_t RdBlockError(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int32_t q, bool intra,
                     const int16_t* coefs, const int16_t* levels);
// Bits of a motion-vector difference component with f_code fcode.
int32_t RdMotionDeltaBits(int32_t delta, int fcode);
// Bits of an intra DC difference.
int32_t RdDCBits(int component, int32_t difference);

} // namespace korvane
