/*
 * Estimates bits and squared error for rate-distortion choices, counting code lengths from the VLC
 * tables and dequantising levels as the decoder does.
 */
#include "video/RdDecision.h"

#include "video/VlcTables.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace korvane {

int32_t RdBlockBits(const TRdBitCosts& costs, int table, const uint8_t* scan, const int16_t* levels,
                    bool intra) {
    int32_t bits = TRdBitCosts::EndOfBlock(table);
    int32_t run = 0;
    // Only a non-intra block's first coefficient may take the short form; intra blocks start after
    // the DC term, which is costed separately.
    bool first = !intra;
    for (int i = intra ? 1 : 0; i < 64; ++i) {
        const int32_t level = levels[scan[i]];
        if (level == 0) {
            ++run;
            continue;
        }
        bits += costs.Coefficient(table, run, std::abs(level), first);
        first = false;
        run = 0;
    }
    return bits;
}

int64_t RdBlockError(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int32_t q, bool intra,
                     const int16_t* coefs, const int16_t* levels) {
    int64_t e = 0;
    // Null levels mean the block is not coded, so the error is the whole coefficient energy.
    if (!levels) {
        for (int j = 0; j < 64; ++j)
            e += static_cast<int64_t>(coefs[j]) * coefs[j];
        return e;
    }
    alignas(32) int16_t rec[64];
    if (intra)
        DequantizeIntraBlock(fs, t, q, rec, levels);
    else
        DequantizeNonIntraBlock(fs, t, q, rec, levels);
    for (int j = 0; j < 64; ++j) {
        const int64_t d = coefs[j] - rec[j];
        e += d * d;
    }
    return e;
}

int32_t RdMotionDeltaBits(int32_t delta, int fcode) {
    if (delta == 0) return kMotionCodeVlc[0].Length;
    const int r = fcode - 1;
    // Example: fcode 3 (r = 2), delta 5 gives code (4 + 4) >> 2 = 2, so bits are the code-2
    // length, a sign bit and 2 residual bits; code is capped at 16.
    const int32_t code = std::min<int32_t>(((1 << r) + std::abs(delta) - 1) >> r, 16);
    return kMotionCodeVlc[code].Length + 1 + r;
}

int32_t RdDCBits(int component, int32_t difference) {
    // size is the bit count of |difference|, e.g. −5 gives 3; the result is the size code plus
    // that many bits.
    const int size = static_cast<int>(std::bit_width(static_cast<uint32_t>(std::abs(difference))));
    const TVlc& v =
        component == 0 ? kDCSizeLumaVlc[std::min(size, 11)] : kDCSizeChromaVlc[std::min(size, 11)];
    return v.Length + size;
}

} // namespace korvane
