// Plain forward DCTs (accurate integer and single-precision float) and the
// fixed-point inverse DCT. All coefficient blocks are in transposed order.
#include "video/kernels/DctCommon.h"
#include "video/kernels/KernelSets.h"

#include <cmath>

namespace korvane {
namespace {

// Division by 2^n truncating toward zero.
inline int32_t DivPow2(int32_t x, int n) { return x / (1 << n); }

// Separable fixed-point forward DCT: a row pass into the 32-bit ws, then a column pass that writes
// the transposed block into res. Each pass folds the eight inputs into sums and differences. The
// even outputs come from tmp10..tmp13 and the odd outputs from tmp4..tmp7 through shared products
// with the kFix constants. Rows divide by 2^12, and columns by 2^17, or by 2^4 for indices 0 and
// 4.
void FDCTInt(int16_t* out, const int16_t* in) {
    // Row results can exceed 16 bits, so the intermediate block stays 32-bit.
    int32_t ws[64];
    for (int r = 0; r < 8; ++r) {
        const int16_t* d = in + r * 8;
        int32_t* o = ws + r * 8;
        const int32_t tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
        const int32_t tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
        const int32_t tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
        const int32_t tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        o[0] = (tmp10 + tmp11) * 2;
        o[4] = (tmp10 - tmp11) * 2;
        const int32_t z1 = (tmp12 + tmp13) * kFix0541;
        // DivPow2 truncates toward zero rather than flooring: DivPow2(-4097, 12) is -1 where -4097
        // >> 12 would be -2, so inputs of equal size and opposite sign give results of equal size.
        o[2] = DivPow2(z1 + tmp13 * kFix0765, 12);
        o[6] = DivPow2(z1 - tmp12 * kFix1847, 12);
        const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * kFix1175;
        const int32_t z1o = (tmp4 + tmp7) * -kFix0899;
        const int32_t z2o = (tmp5 + tmp6) * -kFix2562;
        const int32_t z3o = (tmp4 + tmp6) * -kFix1961 + z5;
        const int32_t z4o = (tmp5 + tmp7) * -kFix0390 + z5;
        o[7] = DivPow2(tmp4 * kFix0298 + z1o + z3o, 12);
        o[5] = DivPow2(tmp5 * kFix2053 + z2o + z4o, 12);
        o[3] = DivPow2(tmp6 * kFix3072 + z2o + z3o, 12);
        o[1] = DivPow2(tmp7 * kFix1501 + z1o + z4o, 12);
    }
    int16_t res[64];
    for (int u = 0; u < 8; ++u) {
        const int32_t* d = ws + u;
        int16_t* o = res + u * 8; // transposed: row u holds F(v, u) for v = 0..7
        // d steps by 8, so d[0], d[8], ..., d[56] are column u of the row results.
        const int32_t tmp0 = d[0] + d[56], tmp7 = d[0] - d[56];
        const int32_t tmp1 = d[8] + d[48], tmp6 = d[8] - d[48];
        const int32_t tmp2 = d[16] + d[40], tmp5 = d[16] - d[40];
        const int32_t tmp3 = d[24] + d[32], tmp4 = d[24] - d[32];
        const int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
        const int32_t tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        o[0] = static_cast<int16_t>(DivPow2(tmp10 + tmp11, 4));
        o[4] = static_cast<int16_t>(DivPow2(tmp10 - tmp11, 4));
        const int32_t z1 = (tmp12 + tmp13) * kFix0541;
        o[2] = static_cast<int16_t>(DivPow2(z1 + tmp13 * kFix0765, 17));
        o[6] = static_cast<int16_t>(DivPow2(z1 - tmp12 * kFix1847, 17));
        const int32_t z5 = (tmp4 + tmp6 + tmp5 + tmp7) * kFix1175;
        const int32_t z1o = (tmp4 + tmp7) * -kFix0899;
        const int32_t z2o = (tmp5 + tmp6) * -kFix2562;
        const int32_t z3o = (tmp4 + tmp6) * -kFix1961 + z5;
        const int32_t z4o = (tmp5 + tmp7) * -kFix0390 + z5;
        o[7] = static_cast<int16_t>(DivPow2(tmp4 * kFix0298 + z1o + z3o, 17));
        o[5] = static_cast<int16_t>(DivPow2(tmp5 * kFix2053 + z2o + z4o, 17));
        o[3] = static_cast<int16_t>(DivPow2(tmp6 * kFix3072 + z2o + z3o, 17));
        o[1] = static_cast<int16_t>(DivPow2(tmp7 * kFix1501 + z1o + z4o, 17));
    }
    // Results go to res first and are copied at the end, so out may be the same buffer as in.
    for (int i = 0; i < 64; ++i) out[i] = res[i];
}

// Blocks lie 64 coefficients apart; a count of zero or less writes nothing.
void FDCTIntBlocks(int16_t* out, const int16_t* in, int32_t count) {
    for (int32_t b = 0; b < count; ++b) FDCTInt(out + 64 * b, in + 64 * b);
}

// Separable float DCT: rows, then columns, each as a sum over the input index in
// ascending order (the SIMD versions keep that order, so results are identical).
void FDCTFloat(int16_t* out, const int16_t* in) {
    // ct[c][u] is the weight of sample c in frequency u, so each sum walks one column of ct.
    const float(*ct)[8] = FloatDCTBasisTransposed();
    float t[8][8];
    for (int r = 0; r < 8; ++r)
        for (int u = 0; u < 8; ++u) {
            float s = 0.0f;
            for (int c = 0; c < 8; ++c) s = s + static_cast<float>(in[r * 8 + c]) * ct[c][u];
            t[r][u] = s;
        }
    int16_t res[64];
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            float s = 0.0f;
            for (int r = 0; r < 8; ++r) s = s + t[r][u] * ct[r][v];
            // lrintf rounds in the current rounding mode, by default to nearest with ties to even,
            // so 2.5 becomes 2 and 3.5 becomes 4.
            res[u * 8 + v] = static_cast<int16_t>(std::lrintf(s));
        }
    for (int i = 0; i < 64; ++i) out[i] = res[i];
}

// 181/256 ≈ 1/√2. Extreme but legal coefficient blocks overflow 32 bits here;
// the product wraps (as the vector code does) instead of being undefined.
inline int32_t Scale181(int32_t v) { return static_cast<int32_t>(181u * static_cast<uint32_t>(v) + 128u) >> 8; }

// Inverse DCT of one natural-order row, in place. Inputs are scaled by 2^11, with 128 added to x0
// for rounding, and outputs drop 8 bits, so the row result keeps three extra bits for the column
// pass.
void IdctRow(int16_t* blk) {
    int32_t x1 = blk[4] * 2048, x2 = blk[6], x3 = blk[2], x4 = blk[1], x5 = blk[7], x6 = blk[5], x7 = blk[3];
    // blk[0] is left out of the test. With every other coefficient zero the full path gives
    // (2048·dc + 128) >> 8 = 8·dc, e.g. dc 3 gives (6144 + 128) >> 8 = 24, so the shortcut writes
    // the same value.
    if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        const int16_t dc = static_cast<int16_t>(blk[0] * 8);
        for (int i = 0; i < 8; ++i) blk[i] = dc;
        return;
    }
    int32_t x0 = blk[0] * 2048 + 128;
    // Each odd pair is rotated with three products instead of four: through the shared kW7·(x4 +
    // x5), x4 becomes kW1·x4 + kW7·x5 and x5 becomes kW7·x4 − kW1·x5.
    int32_t x8 = kW7 * (x4 + x5);
    x4 = x8 + (kW1 - kW7) * x4;
    x5 = x8 - (kW1 + kW7) * x5;
    x8 = kW3 * (x6 + x7);
    x6 = x8 - (kW3 - kW5) * x6;
    x7 = x8 - (kW3 + kW5) * x7;
    // Even part: x8 and x0 are the sum and difference of the scaled blk[0] and blk[4], and x2 and
    // x3 then rotate blk[6] and blk[2] the same way.
    x8 = x0 + x1;
    x0 -= x1;
    x1 = kW6 * (x3 + x2);
    x2 = x1 - (kW2 + kW6) * x2;
    x3 = x1 + (kW2 - kW6) * x3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    // The two middle odd terms are combined and multiplied by 181/256 with rounding.
    x2 = Scale181(x4 + x5);
    x4 = Scale181(x4 - x5);
    // Each output pairs an even term with an odd term: the sums go to 0..3 and the matching
    // differences to 7..4.
    blk[0] = static_cast<int16_t>((x7 + x1) >> 8);
    blk[1] = static_cast<int16_t>((x3 + x2) >> 8);
    blk[2] = static_cast<int16_t>((x0 + x4) >> 8);
    blk[3] = static_cast<int16_t>((x8 + x6) >> 8);
    blk[4] = static_cast<int16_t>((x8 - x6) >> 8);
    blk[5] = static_cast<int16_t>((x0 - x4) >> 8);
    blk[6] = static_cast<int16_t>((x3 - x2) >> 8);
    blk[7] = static_cast<int16_t>((x7 - x1) >> 8);
}

// Clamps to the −256..255 residual range, so out-of-range sums saturate instead of wrapping in the
// int16_t store.
inline int16_t ClampIdct(int32_t v) { return static_cast<int16_t>(v < -256 ? -256 : v > 255 ? 255 : v); }

// Inverse DCT of one column of blk (stride 8) into the same column of out. Inputs are scaled by
// 2^8 with 8192 added for rounding, and products are rounded by +4 and >> 3 before the final >>
// 14.
void IdctCol(const int16_t* blk, int16_t* out) {
    int32_t x1 = blk[32] * 256, x2 = blk[48], x3 = blk[16], x4 = blk[8], x5 = blk[56], x6 = blk[40], x7 = blk[24];
    // With only blk[0] nonzero the full path gives (256·dc + 8192) >> 14, which equals (dc + 32)
    // >> 6; e.g. a row value of 40 gives 72 >> 6 = 1.
    if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
        const int16_t v = ClampIdct((blk[0] + 32) >> 6);
        for (int i = 0; i < 8; ++i) out[i * 8] = v;
        return;
    }
    int32_t x0 = blk[0] * 256 + 8192;
    int32_t x8 = kW7 * (x4 + x5) + 4;
    x4 = (x8 + (kW1 - kW7) * x4) >> 3;
    x5 = (x8 - (kW1 + kW7) * x5) >> 3;
    x8 = kW3 * (x6 + x7) + 4;
    x6 = (x8 - (kW3 - kW5) * x6) >> 3;
    x7 = (x8 - (kW3 + kW5) * x7) >> 3;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = kW6 * (x3 + x2) + 4;
    x2 = (x1 - (kW2 + kW6) * x2) >> 3;
    x3 = (x1 + (kW2 - kW6) * x3) >> 3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = Scale181(x4 + x5);
    x4 = Scale181(x4 - x5);
    out[0] = ClampIdct((x7 + x1) >> 14);
    out[8] = ClampIdct((x3 + x2) >> 14);
    out[16] = ClampIdct((x0 + x4) >> 14);
    out[24] = ClampIdct((x8 + x6) >> 14);
    out[32] = ClampIdct((x8 - x6) >> 14);
    out[40] = ClampIdct((x0 - x4) >> 14);
    out[48] = ClampIdct((x3 - x2) >> 14);
    out[56] = ClampIdct((x7 - x1) >> 14);
}

// The input is transposed into blk in natural row-major order, so p = 1 (row 0, column 1) reads
// in[8]. Rows then run in place in blk and columns write out, so out may equal in.
void IDCT(int16_t* out, const int16_t* in) {
    int16_t blk[64];
    for (int p = 0; p < 64; ++p) blk[p] = in[(p & 7) * 8 + (p >> 3)];
    for (int r = 0; r < 8; ++r) IdctRow(blk + r * 8);
    for (int c = 0; c < 8; ++c) IdctCol(blk + c, out + c);
}

// The value IDCT yields at every pixel when only coefficient c is nonzero, before its clamp. The
// row shortcut makes 8·c and the column shortcut adds 32 and shifts by 6, e.g. c 10 gives (80 +
// 32) >> 6 = 1.
int32_t IDCTDCValue(int32_t c) { return (8 * c + 32) >> 6; }

} // namespace

// Builds the 8-point DCT basis once, on first call, as a function-local static: ct[n][k] =
// c(k)/2·cos((2n + 1)kπ/16) with c(0) = √½, so ct[n][0] ≈ 0.3536 for every n. Rows are 32-byte
// aligned, which the vector code's aligned loads of ct rows rely on.
const float (*FloatDCTBasisTransposed())[8] {
    static const struct Basis {
        alignas(32) float ct[8][8];
        Basis() {
            const double pi = 3.14159265358979323846;
            for (int k = 0; k < 8; ++k)
                for (int n = 0; n < 8; ++n) {
                    const double ck = k == 0 ? std::sqrt(0.5) : 1.0;
                    ct[n][k] = static_cast<float>(ck * 0.5 * std::cos((2 * n + 1) * k * pi / 16.0));
                }
        }
    } basis;
    return basis.ct;
}

// Sets the five DCT entries; the SSE2 set later replaces the first four and keeps this
// IDCTDCValue.
void InstallDct_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.FDCTInt = FDCTInt;
    fs.FDCTIntBlocks = FDCTIntBlocks;
    fs.FDCTFloat = FDCTFloat;
    fs.IDCT = IDCT;
    fs.IDCTDCValue = IDCTDCValue;
}

} // namespace korvane
