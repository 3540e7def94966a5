#pragma once
// Quantiser tables per quantiser code and coefficient position, in the transposed
// coefficient order of the kernels, plus helpers that run the quantiser and
// dequantiser kernels the function set selects.
#include "video/kernels/FuncSet.h"

#include <cstdint>

namespace korvane {

// quantiser_scale of codes 1..31 (index 0 unused).
extern const int32_t kLinearQuantScale[32];
extern const int32_t kNonLinearQuantScale[32];
// Natural-order ISO default intra matrix.
extern const uint8_t kDefaultIntraMatrix[64];

// Transposed index j <-> natural position.
inline int NaturalFromTransposed(int j) { return (j & 7) * 8 + (j >> 3); }

struct alignas(32) TQuantizerTables {
    // [code][transposed position]
    int32_t IntraStep[32][64];
    int32_t IntraRound[32][64];
    int32_t IntraMult[32][64]; // 0 at the DC position
    int32_t NonIntraStep[32][64];
    int32_t NonIntraMult[32][64];
    int32_t NonIntraRound[64];
    float IntraRecip[32][64];   // 16 / step
    float IntraRoundF[32][64];  // round / 16
    float IntraMultF[32][64];   // mult / 16
    float NonIntraRecip[32][64];  // 128 / step
    float NonIntraRoundF[64];     // round / 128
    float NonIntraMultF[32][64];  // mult / 32
    // Level limits: (2047 or 255) × matrix entry; 0 = no limit (intra DC).
    int32_t IntraLimit[64];
    int32_t NonIntraLimit[64];
    float IntraLimitRecip[64]; // 32 / limit, 0 without limit
    float NonIntraLimitRecip[64];
    int32_t QuantScale[32];
    int32_t IntraDCMult; // 8 >> intra_dc_precision
    bool MPEG2;
    uint8_t IntraMatrix[64];    // natural order, after the 8 / 255 corrections
    uint8_t NonIntraMatrix[64];
};

// Matrices in natural order; gIntra/gNonIntra are the rounding controls (clamped
// to 0..1 here).
void BuildQuantizerTables(TQuantizerTables& t, const uint8_t* intraNatural, const uint8_t* nonIntraNatural,
                          double gIntra, double gNonIntra, bool mpeg2, int dcPrecision);

// value -> code: largest code whose scale <= value / smallest code whose scale >= value.
int32_t QuantCodeRoundDown(int32_t value, bool mpeg2);
int32_t QuantCodeRoundUp(int32_t value, bool mpeg2);

// Quantises one block at code q; returns Σ|level|.
inline int32_t QuantizeIntraBlock(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int q,
                                  int16_t* levels, const int16_t* coefs) {
    return fs.UseFloatQuant ? fs.QuantFloat(levels, coefs, t.IntraRecip[q], t.IntraRoundF[q])
                            : fs.QuantIntraInt(levels, coefs, t.IntraStep[q], t.IntraRound[q]);
}
inline int32_t QuantizeNonIntraBlock(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int q,
                                     int16_t* levels, const int16_t* coefs) {
    return fs.UseFloatQuant ? fs.QuantFloat(levels, coefs, t.NonIntraRecip[q], t.NonIntraRoundF)
                            : fs.QuantNonIntraInt(levels, coefs, t.NonIntraStep[q], t.NonIntraRound);
}
// Reconstructed coefficients (DC without the +1024) of an intra block.
inline void DequantizeIntraBlock(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int q, int16_t* rec,
                                 const int16_t* levels) {
    if (t.MPEG2) {
        if (fs.UseFloatDequantIntraMPEG2)
            fs.DequantIntraMPEG2Float(rec, levels, t.IntraMultF[q], t.IntraDCMult);
        else
            fs.DequantIntraMPEG2Int(rec, levels, t.IntraMult[q], t.IntraDCMult);
    } else {
        if (fs.UseFloatDequantIntraMPEG1)
            fs.DequantIntraMPEG1Float(rec, levels, t.IntraMultF[q], t.IntraDCMult);
        else
            fs.DequantIntraMPEG1Int(rec, levels, t.IntraMult[q], t.IntraDCMult);
    }
}
inline void DequantizeNonIntraBlock(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t, int q,
                                    int16_t* rec, const int16_t* levels) {
    if (t.MPEG2) {
        if (fs.UseFloatDequantNonIntraMPEG2)
            fs.DequantNonIntraMPEG2Float(rec, levels, t.NonIntraMultF[q]);
        else
            fs.DequantNonIntraMPEG2Int(rec, levels, t.NonIntraMult[q]);
    } else {
        if (fs.UseFloatDequantNonIntraMPEG1)
            fs.DequantNonIntraMPEG1Float(rec, levels, t.NonIntraMultF[q]);
        else
            fs.DequantNonIntraMPEG1Int(rec, levels, t.NonIntraMult[q]);
    }
}
// Smallest quantiser value that keeps every level of count blocks in range.
inline int32_t SmallestIntraQuantValue(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t,
                                       const int16_t* blocks, int32_t count) {
    return SmallestQuantValue(fs, blocks, count, t.IntraLimit, t.IntraLimitRecip);
}
inline int32_t SmallestNonIntraQuantValue(const TMPEGVideoEncodeFuncSet& fs, const TQuantizerTables& t,
                                          const int16_t* blocks, int32_t count) {
    return SmallestQuantValue(fs, blocks, count, t.NonIntraLimit, t.NonIntraLimitRecip);
}

} // namespace korvane
