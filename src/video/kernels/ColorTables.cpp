/*
 * Fills the 16.16 fixed-point lookup tables of the colour converters from a fifteen-entry
 * coefficient set. Each forward entry is a component value times one coefficient, so a pixel's Y,
 * Cb or Cr is three lookups summed and scaled down by 65536. The inverse tables give the luma term
 * and the four chroma contributions used to turn YCbCr back into RGB.
 */
#include "video/kernels/ColorTables.h"

#include <cmath>

namespace korvane {

const TColorCoefficients kColorCoefficientsBasic = {{0, 0.299, 0.587, 0.114, -0.168736, -0.331264, 0.5, 0.5, -0.418688,
                                                     -0.081312, 1.0, 1.4022, -0.34414, -0.71414, 1.772}};
const TColorCoefficients kColorCoefficientsDefault = {
    {16, 0.256953125, 0.504453125, 0.09796875, -0.148303125, -0.29115, 0.439453125, 0.439453125, -0.3679875,
     -0.071465625, 1.1636363636363636, 1.595392, -0.39155484444444444, -0.8125326222222222, 2.0161422222222223}};

namespace {
// Truncates toward zero; rounding comes from the constants added to some entries, not from here.
int32_t Fixed(double x) { return static_cast<int32_t>(std::trunc(x)); }
} // namespace

void BuildColorTables(const TColorCoefficients& c, TMPEGVideoEncoder_ColorTables& t) {
    const double* k = c.Value;
    const double offset = k[0];
    for (int v = 0; v < 256; ++v) {
        const double f = v * 65536.0;
        t.RY[v] = Fixed(f * k[1]);
        t.GY[v] = Fixed(f * k[2]);
        // Only the B table carries the luma offset and the 0x7FFF rounding term, so the
        // three-entry sum gets each exactly once.
        t.BY[v] = Fixed(f * k[3] + offset * 65536.0 + 0x7FFF);
        t.RCb[v] = Fixed(f * k[4]);
        t.GCb[v] = Fixed(f * k[5]);
        // 0x800000 is 128 × 65536, which centres Cb (and Cr below) on 128.
        t.BCb[v] = Fixed(f * k[6] + 0x800000 + 0x7FFF);
        t.RCr[v] = Fixed(f * k[7]);
        t.GCr[v] = Fixed(f * k[8]);
        t.BCr[v] = Fixed(f * k[9] + 0x800000 + 0x7FFF);
        const double ch = (v - 128) * 65536.0;
        t.YInv[v] = Fixed((v - offset) * k[10] * 65536.0);
        // 0x8000 is half of 65536 for rounding; CbG has none because green sums CbG and CrG, and
        // CrG already carries it.
        t.CrR[v] = Fixed(ch * k[11] + 0x8000);
        t.CbG[v] = Fixed(ch * k[12]);
        t.CrG[v] = Fixed(ch * k[13] + 0x8000);
        t.CbB[v] = Fixed(ch * k[14] + 0x8000);
    }
}

} // namespace korvane
