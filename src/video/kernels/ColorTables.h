#pragma once
// RGB <-> YCbCr coefficient sets and the 16.16 fixed-point tables built from them.
#include <cstdint>

namespace korvane {

// Fifteen coefficients, in order: luma offset; R->Y, G->Y, B->Y; R->Cb, G->Cb, B->Cb;
// R->Cr, G->Cr, B->Cr; luma scale of the inverse; Cr->R, Cb->G, Cr->G, Cb->B.
struct TColorCoefficients {
    double Value[15];
};
// The set chosen by YUVBasicYCbCr = true (full-range) and the default (studio range).
extern const TColorCoefficients kColorCoefficientsBasic;
extern const TColorCoefficients kColorCoefficientsDefault;

struct TMPEGVideoEncoder_ColorTables {
    // forward: entry v = v × coefficient × 65536 (B tables carry offset and rounding)
    int32_t RY[256], GY[256], BY[256];
    int32_t RCb[256], GCb[256], BCb[256];
    int32_t RCr[256], GCr[256], BCr[256];
    // inverse: Y' = (v − offset) × scale × 65536, chroma of v − 128
    int32_t YInv[256], CrR[256], CbG[256], CrG[256], CbB[256];
};

void BuildColorTables(const TColorCoefficients& c, TMPEGVideoEncoder_ColorTables& t);

} // namespace korvane
