#pragma once
// Rate-distortion optimised quantisation: for each block, chooses the levels
// (each coefficient's nearest level, one less, or zero) that minimise
// distortion + lambda × bits over the run/level code tables, the escapes and the
// end-of-block code, by a trellis over the position of the last coded level.
#include "video/VideoConfig.h"
#include "video/kernels/QuantTables.h"

#include <cstdint>

namespace korvane {

// Bit counts of the coefficient codes of one stream.
class TRdBitCosts {
public:
    explicit TRdBitCosts(bool mpeg2);
    // Bits of (run, level) with its sign in table 0 or 1; firstNonIntra: the
    // first coefficient of a non-intra block (its short "1s" form).
    int32_t Coefficient(int table, int32_t run, int32_t absLevel, bool firstNonIntra) const {
        if (firstNonIntra && run == 0 && absLevel == 1) return 2;
        if (absLevel <= kMaxTableLevel) return bits_[table][run][absLevel];
        return Escape(absLevel);
    }
    static int32_t EndOfBlock(int table) { return table == 0 ? 2 : 4; }
    bool MPEG2() const { return mpeg2_; }

private:
    static constexpr int kMaxTableLevel = 40;
    int32_t Escape(int32_t absLevel) const { return mpeg2_ ? 24 : absLevel <= 127 ? 20 : 28; }
    bool mpeg2_;
    uint8_t bits_[2][64][kMaxTableLevel + 1];
};

// Which rate-distortion rules a stream uses, and their strengths.
struct TRdSettings {
    bool Quantise = false;        // trellis quantisation of intra and non-intra blocks
    double IntraStrength = 0;     // lambda = strength × quantiser_scale²
    double NonIntraStrength = 0;  // B pictures
    double ReferenceStrength = 0; // predicted macroblocks of P pictures (later pictures predict from them)
    double BlockOverheadBits = 0; // a non-intra block's share of the coded block pattern
    bool Decisions = false;       // macroblock modes checked by distortion + lambda × bits
    double DecisionStrength = 0;
};
TRdSettings RdSettingsFor(const TMPEGVideoEncodeParams& params);

// Lambda of quantiser code q: distortion is the squared error of the transform
// coefficients (the pixels' squared error), rate in bits.
double RdLambda(const TQuantizerTables& t, int32_t q, double strength);

// Re-quantises one block in place. coefs and levels are in the kernels'
// transposed order; scan maps scan position -> transposed index. Intra blocks
// keep their DC level. blockOverheadBits: what coding the block at all costs
// besides its coefficients (non-intra: its share of the coded block pattern);
// a non-intra block may come back empty. Returns Σ|level|.
int32_t RdQuantizeBlock(const TRdBitCosts& costs, const TQuantizerTables& t, int32_t q, bool intra, int table,
                        const uint8_t* scan, double lambda, double blockOverheadBits, const int16_t* coefs,
                        int16_t* levels);

} // namespace korvane
