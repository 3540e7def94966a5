// Results of the plain kernel set against independent computations and
// hand-worked cases.
#include "KernelTestUtil.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/QuantTables.h"
#include "video/kernels/Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

using namespace korvane;
using korvane::test::Picture;
using korvane::test::RandomPicture;

namespace {

// Builds the C function set; floatVariants selects the float kernels that the dequantiser tests
// switch on.
TMPEGVideoEncodeFuncSet PlainSet(bool floatVariants = false) {
    TMPEGVideoEncodeFuncSet fs;
    FillFuncSetFor(fs, TKernelSet::C, floatVariants);
    return fs;
}

// Straightforward interpolated sample, written independently of the kernels.
int Interpolated(const Picture& p, int x, int y, int variant, int lineStep) {
    // b, c and d read one byte right and lineStep lines below; RandomPicture's spare line and
    // bytes cover these reads at the edge.
    const int a = *p.At(x, y), b = *p.At(x + 1, y), c = *p.At(x, y + lineStep), d = *p.At(x + 1, y + lineStep);
    switch (variant) {
    case 0: return a;
    // Halves round up: 10 and 13 give 24 / 2 = 12.
    case 1: return (a + b + 1) / 2;
    // With lineStep 2, the vertical half-pel mixes two lines of the same field.
    case 2: return (a + c + 1) / 2;
    // Variant 3 averages four samples, also rounding up: 10, 11, 12 and 13 give 48 / 4 = 12.
    default: return (a + b + c + d + 2) / 4;
    }
}

} // namespace

TEST(PlainKernels, SadFamiliesMatchDirectSums) {
    const auto fs = PlainSet();
    const Picture cur = RandomPicture(64, 48, 1), ref = RandomPicture(64, 48, 2);
    struct Case {
        int cx, cy, rx, ry;
    } cases[] = {{0, 0, 0, 0}, {16, 16, 3, 5}, {48, 32, 47, 31}, {5, 7, 40, 15}};
    // Each case runs all four variants. The third case puts the reference block at the picture's
    // right and bottom edges, so the half-pel reads reach its last column and line.
    for (const Case& c : cases)
        for (int v = 0; v < 4; ++v) {
            uint32_t frame = 0, field = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    frame += std::abs(*cur.At(c.cx + x, c.cy + y) - Interpolated(ref, c.rx + x, c.ry + y, v, 1));
            // The field sums cover 8 lines of every other row. The kernel is given the frame
            // stride and steps two lines itself.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    field += std::abs(*cur.At(c.cx + x, c.cy + 2 * y) - Interpolated(ref, c.rx + x, c.ry + 2 * y, v, 2));
            // One stride serves both pictures, since both are 64 bytes wide.
            EXPECT_EQ(fs.SAD16x16[v](cur.At(c.cx, c.cy), ref.At(c.rx, c.ry), cur.stride), frame) << v;
            EXPECT_EQ(fs.SADField16x8[v](cur.At(c.cx, c.cy), ref.At(c.rx, c.ry), cur.stride), field) << v;
        }
    // A constant difference of 3 everywhere gives 3 per pixel.
    Picture a = RandomPicture(32, 32, 3), b = a;
    for (auto& x : b.bytes) x = static_cast<uint8_t>(std::min(255, x + 3));
    // Capping a at 252 keeps a + 3 from wrapping past 255.
    for (auto& x : a.bytes) x = static_cast<uint8_t>(std::min(252, static_cast<int>(x)));
    // b becomes exactly a + 3 everywhere.
    for (size_t i = 0; i < a.bytes.size(); ++i) b.bytes[i] = static_cast<uint8_t>(a.bytes[i] + 3);
    // 256 pixels × 3 = 768; the field block has 128 pixels.
    EXPECT_EQ(fs.SAD16x16[0](a.At(0, 0), b.At(0, 0), a.stride), 256u * 3);
    EXPECT_EQ(fs.SADField16x8[0](a.At(0, 0), b.At(0, 0), a.stride), 128u * 3);
}

TEST(PlainKernels, QuarterScaleSumsAndSSD) {
    const auto fs = PlainSet();
    const Picture p = RandomPicture(32, 32, 4);
    uint32_t s44 = 0, s42 = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) s44 += *p.At(x + 4, y + 8);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) s42 += *p.At(x + 4, 8 + 2 * y);
    EXPECT_EQ(fs.Sum4x4(p.At(4, 8), p.stride), s44);
    EXPECT_EQ(fs.Sum4x2(p.At(4, 8), 2 * p.stride), s42);
    int16_t rgb[3];
    // Pixels are three bytes wide, so channel c of pixel x is byte 3x + c. The largest sum, 16 ×
    // 255 = 4080, fits an int16.
    fs.SumRGB4x4(rgb, p.At(0, 0), p.stride);
    for (int c = 0; c < 3; ++c) {
        int s = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) s += *p.At(3 * x + c, y);
        EXPECT_EQ(rgb[c], s);
    }
    // SSD of quarter samples: full 12-bit range differences must not wrap.
    int16_t q[8 * 12], cur[48];
    // q holds 8 rows of 12 values alternating 0 and 4080. Since 12 is even, every row has the same
    // pattern.
    for (int i = 0; i < 8 * 12; ++i) q[i] = static_cast<int16_t>(i % 2 ? 4080 : 0);
    int16_t loaded[16];
    // Copies four rows of four, starting one value into q, into 16 contiguous values.
    fs.QLoad4x4(loaded, q + 1, 12);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(loaded[i], q[1 + (i / 4) * 12 + i % 4]);
    // cur has the opposite phase, so every compared pair differs by 4080. Each square, 16 646 400,
    // needs 32 bits; 48 of them, 799 027 200, still fit in uint32.
    for (int i = 0; i < 48; ++i) cur[i] = static_cast<int16_t>(i % 2 ? 0 : 4080);
    EXPECT_EQ(fs.QSSD4x4(cur, q, 12), 16u * 4080 * 4080);
    EXPECT_EQ(fs.QSSDRGB4x4(cur, q, 12), 48u * 4080 * 4080);
}

TEST(PlainKernels, MotionCompensationPutAverageAndWorkBuffers) {
    const auto fs = PlainSet();
    const Picture src = RandomPicture(48, 40, 5);
    for (int v = 0; v < 4; ++v)
        for (int width : {16, 8}) {
            // Both outputs use stride 16. The chroma kernels are checked over 8 columns only.
            alignas(32) uint8_t put[16 * 16], avg[16 * 16];
            Picture base = RandomPicture(16, 16, 6 + v);
            // Avg rounds its prediction into what the output already holds, so the output is
            // seeded with known bytes.
            for (int i = 0; i < 256; ++i) avg[i] = base.bytes[i];
            (width == 16 ? fs.PutLuma : fs.PutChroma)[v](put, 16, src.At(7, 9), src.stride, 16);
            (width == 16 ? fs.AvgLuma : fs.AvgChroma)[v](avg, 16, src.At(7, 9), src.stride, 16);
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < width; ++x) {
                    const int p = Interpolated(src, 7 + x, 9 + y, v, 1);
                    ASSERT_EQ(put[y * 16 + x], p) << v << " " << width;
                    // Base 10 with prediction 13 gives 12.
                    ASSERT_EQ(avg[y * 16 + x], (base.bytes[y * 16 + x] + p + 1) / 2);
                }
        }
    alignas(32) uint8_t w1[256], w2[256], w3[256];
    fs.CopyToWork16x16(w1, src.At(3, 4), src.stride);
    fs.CopyToWork16x8(w2, src.At(5, 6), 2 * src.stride);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) EXPECT_EQ(w2[y * 16 + x], *src.At(5 + x, 6 + 2 * y));
    // Writes the lines starting at 7 into the second half of w2.
    fs.CopyToWork16x8(w2 + 128, src.At(5, 7), 2 * src.stride);
    // Averages all 256 bytes, rounding up.
    fs.AverageWork(w3, w1, w2);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(w3[i], (w1[i] + w2[i] + 1) / 2);
    // w1 is an exact copy of this region, so the SAD is 0.
    EXPECT_EQ(fs.SADWork16x16(src.At(3, 4), src.stride, w1), 0u);
}

TEST(PlainKernels, StatisticsFetchStoreAndClamping) {
    const auto fs = PlainSet();
    const Picture a = RandomPicture(32, 32, 7), b = RandomPicture(32, 32, 8);
    int32_t s, ss, rs, rss, fs1, fss;
    // Sum and sum of squares over an 8×8 block; the largest sum of squares, 64 × 65025, fits an
    // int32.
    fs.BlockStats(a.At(8, 8), a.stride, &s, &ss);
    // Statistics of the difference a - b, with each picture using its own stride.
    fs.ResidualStats(a.At(8, 8), a.stride, b.At(1, 2), b.stride, &rs, &rss);
    fs.FieldBlockStats(a.At(8, 9), a.stride, &fs1, &fss);
    int es = 0, ess = 0, ers = 0, erss = 0, efs = 0, efss = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const int p = *a.At(8 + x, 8 + y), d = p - *b.At(1 + x, 2 + y), f = *a.At(8 + x, 9 + 2 * y);
            es += p, ess += p * p, ers += d, erss += d * d, efs += f, efss += f * f;
        }
    EXPECT_EQ(s, es);
    EXPECT_EQ(ss, ess);
    EXPECT_EQ(rs, ers);
    EXPECT_EQ(rss, erss);
    EXPECT_EQ(fs1, efs);
    EXPECT_EQ(fss, efss);

    alignas(32) int16_t blk[64];
    // The residual is stored row by row in natural order, so blk[9] is row 1, column 1.
    fs.FetchResidual8x8(blk, a.At(0, 0), a.stride, b.At(0, 0), b.stride);
    EXPECT_EQ(blk[9], *a.At(1, 1) - *b.At(1, 1));
    // Store and add clamp at both ends.
    const int16_t values[] = {-300, -1, 0, 128, 255, 256, 2000, 37};
    // The eight values repeat, so each column holds one value.
    for (int i = 0; i < 64; ++i) blk[i] = values[i % 8];
    uint8_t out[8 * 8], pred[8 * 8];
    fs.Store8x8(out, 8, blk);
    // Store clamps to 0..255: -300 becomes 0, and both 256 and 2000 become 255.
    const uint8_t stored[] = {0, 0, 0, 128, 255, 255, 255, 37};
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], stored[i % 8]);
    for (int i = 0; i < 64; ++i) pred[i] = static_cast<uint8_t>(i * 4);
    // Adds the residual to the prediction and clamps; for i = 8, 32 - 300 clamps to 0.
    fs.AddResidual8x8(out, 8, pred, 8, blk);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], std::clamp(i * 4 + values[i % 8], 0, 255));
    // Predictions reach at most 252, so only the clamp at 0 is exercised.
    fs.AddConst8x8(out, 8, pred, 8, -100);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], std::max(0, i * 4 - 100));
    fs.Fill8x8(out, 8, 77);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], 77);
}

namespace {
// Double-precision DCT pair in natural order (separable, with a precomputed basis).
struct Basis {
    double c[8][8]; // c[k][n] = C(k)/2 · cos((2n + 1)kπ/16)
    // The k = 0 row uses sqrt(1/8) and the others 1/2, which makes the basis orthonormal so the
    // reference inverse is its transpose.
    Basis() {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n) c[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * pi / 16);
    }
};
// The basis is built once, on first use.
const Basis& B() {
    static const Basis b;
    return b;
}
// Transforms rows, then columns. out[v × 8 + u] holds horizontal frequency u and vertical
// frequency v, in natural order.
void RefForward(const double in[64], double out[64]) {
    double t[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += in[y * 8 + x] * B().c[u][x];
            t[y * 8 + u] = s;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += t[y * 8 + u] * B().c[v][y];
            out[v * 8 + u] = s;
        }
}
// Applies the transposed basis, columns of coefficients first and then rows.
void RefInverse(const double in[64], double out[64]) {
    double t[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int u = 0; u < 8; ++u) s += in[v * 8 + u] * B().c[u][x];
            t[v * 8 + x] = s;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v) s += t[v * 8 + x] * B().c[v][y];
            out[y * 8 + x] = s;
        }
}
} // namespace

// The accuracy test of IEEE 1180 on 10 000 blocks per range and sign.
TEST(PlainKernels, InverseDCTMeetsIEEE1180Accuracy) {
    const auto fs = PlainSet();
    struct Range {
        int lo, hi;
    } ranges[] = {{-256, 255}, {-5, 5}, {-300, 300}};
    // A fixed seed makes the statistics repeatable from run to run.
    std::mt19937 rng(1180);
    for (const Range& r : ranges)
        for (int sign : {1, -1}) {
            double errSum[64] = {}, errSq[64] = {};
            int peak = 0;
            const int blocks = 10000;
            for (int n = 0; n < blocks; ++n) {
                double px[64], coef[64], ref[64];
                std::uniform_int_distribution<int> dist(r.lo, r.hi);
                // The sign flips the whole block, so the -256..255 range also covers -255..256.
                for (int i = 0; i < 64; ++i) px[i] = sign * dist(rng);
                RefForward(px, coef);
                alignas(32) int16_t in[64], out[64];
                for (int p = 0; p < 64; ++p) {
                    // Coefficients are rounded and clamped to the 12-bit range, then written back,
                    // so the reference inverse starts from the same input as the kernel.
                    const double c = std::clamp(std::nearbyint(coef[p]), -2048.0, 2047.0);
                    coef[p] = c;
                    // The kernel takes coefficients transposed: natural p = v × 8 + u goes to u ×
                    // 8 + v, so p = 1 lands at index 8.
                    in[(p & 7) * 8 + (p >> 3)] = static_cast<int16_t>(c);
                }
                RefInverse(coef, ref);
                fs.IDCT(out, in);
                for (int i = 0; i < 64; ++i) {
                    // The reference is rounded and clamped to -256..255 before the two are
                    // compared.
                    const int rv = static_cast<int>(std::clamp(std::nearbyint(ref[i]), -256.0, 255.0));
                    const int e = out[i] - rv;
                    peak = std::max(peak, std::abs(e));
                    errSum[i] += e;
                    errSq[i] += e * e;
                }
            }
            double totalSq = 0, totalMean = 0, worstSq = 0, worstMean = 0;
            for (int i = 0; i < 64; ++i) {
                // Per position, the worst mean square error and mean error are taken over all
                // blocks; the totals are then averaged over all 64 positions.
                worstSq = std::max(worstSq, errSq[i] / blocks);
                worstMean = std::max(worstMean, std::abs(errSum[i]) / blocks);
                totalSq += errSq[i];
                totalMean += errSum[i];
            }
            EXPECT_LE(peak, 1) << r.lo << ".." << r.hi;
            EXPECT_LE(worstSq, 0.06);
            EXPECT_LE(worstMean, 0.015);
            EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
            EXPECT_LE(std::abs(totalMean) / (64.0 * blocks), 0.0015);
        }
    // All-zero input and the DC-only value.
    alignas(32) int16_t z[64] = {}, o[64];
    fs.IDCT(o, z);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(o[i], 0);
    z[0] = 100;
    fs.IDCT(o, z);
    // With only a DC coefficient, every output sample takes the same value.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(o[i], fs.IDCTDCValue(100));
    // (8 × dc + 32) >> 6 rounds dc / 8: 100 gives 832 >> 6 = 13, and -3 gives 8 >> 6 = 0.
    EXPECT_EQ(fs.IDCTDCValue(100), (800 + 32) >> 6);
    EXPECT_EQ(fs.IDCTDCValue(-3), (-24 + 32) >> 6);
}

TEST(PlainKernels, ForwardDCTsAreAccurateTransposedAndSymmetric) {
    const auto fs = PlainSet();
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> dist(-256, 255);
    int maxIntErr = 0, maxFloatErr = 0;
    for (int n = 0; n < 2000; ++n) {
        alignas(32) int16_t in[64], neg[64], oi[64], on[64], of[64];
        double px[64], ref[64];
        for (int i = 0; i < 64; ++i) {
            in[i] = static_cast<int16_t>(dist(rng));
            neg[i] = static_cast<int16_t>(-in[i]);
            px[i] = in[i];
        }
        RefForward(px, ref);
        fs.FDCTInt(oi, in);
        fs.FDCTInt(on, neg);
        fs.FDCTFloat(of, in);
        for (int p = 0; p < 64; ++p) {
            // j is the transposed index of natural position p.
            const int j = (p & 7) * 8 + (p >> 3);
            // The integer DCT is compared with the exact double result; the float DCT is compared
            // with the rounded reference.
            maxIntErr = std::max(maxIntErr, static_cast<int>(std::abs(oi[j] - ref[p])));
            maxFloatErr = std::max(maxFloatErr, std::abs(of[j] - static_cast<int>(std::nearbyint(ref[p]))));
            // Descaling truncates toward zero, so negating the input negates the output.
            ASSERT_EQ(on[j], -oi[j]);
        }
    }
    EXPECT_LE(maxIntErr, 2);
    EXPECT_LE(maxFloatErr, 1);
    // DC = 8 × block mean; a pattern varying only along x lands in transposed row u.
    alignas(32) int16_t flat[64], out[64];
    // A flat block sums to 6400, and the orthonormal scale of 1/8 gives a DC of 800.
    for (int i = 0; i < 64; ++i) flat[i] = 100;
    fs.FDCTInt(out, flat);
    EXPECT_EQ(out[0], 800);
    for (int i = 1; i < 64; ++i) EXPECT_EQ(out[i], 0);
    // The left half is 50 and the right half -50. Only odd horizontal frequencies appear, and
    // natural (0, 1) comes to about 50 × 2.56 × 2.83 ≈ 362.
    for (int i = 0; i < 64; ++i) flat[i] = static_cast<int16_t>((i % 8) < 4 ? 50 : -50);
    for (auto f : {fs.FDCTInt, fs.FDCTFloat}) {
        f(out, flat);
        EXPECT_GT(std::abs(out[8]), 200); // natural (0, 1) -> transposed index 8
        EXPECT_EQ(out[1], 0);             // natural (1, 0) carries nothing
    }
}

TEST(PlainKernels, QuantisersFollowTheTableFormulas) {
    const auto fs = PlainSet();
    static TQuantizerTables t;
    uint8_t flat[64];
    for (auto& v : flat) v = 16;
    // Uses the default intra matrix with a flat non-intra matrix. The false flag selects MPEG-1,
    // as the comment below states.
    BuildQuantizerTables(t, kDefaultIntraMatrix, flat, 0.0, 0.0, false, 0);
    // MPEG-1, code 2: s = 4. Natural position 1 (W = 16) sits at transposed index 8.
    EXPECT_EQ(t.IntraStep[2][8], 64);
    // The rounding terms here are half the step minus one: 31 for step 64 and 63 for step 128.
    EXPECT_EQ(t.IntraRound[2][8], 31);
    EXPECT_EQ(t.IntraStep[2][0], 128);
    EXPECT_EQ(t.IntraRound[2][0], 63);
    EXPECT_EQ(t.NonIntraStep[2][8], 8 * 4 * 16);
    EXPECT_EQ(t.NonIntraRound[8], 31);
    // Intra DC has a limit of 0; other positions have 255 × W, which for W = 16 gives 4080.
    EXPECT_EQ(t.IntraLimit[0], 0);
    EXPECT_EQ(t.IntraLimit[8], 255 * 16);
    alignas(32) int16_t coef[64] = {}, lev[64];
    coef[0] = -1000;
    coef[8] = 100;
    coef[16] = -100; // natural 2, W = 19: step 76, round 37
    coef[1] = 31;    // natural 8, W = 16: (496 + 31) / 64 = 8
    const int32_t total = fs.QuantIntraInt(lev, coef, t.IntraStep[2], t.IntraRound[2]);
    // The numerator is 16 × coefficient with the rounding term added away from zero, then divided
    // with truncation: -16063 / 128 = -125.
    EXPECT_EQ(lev[0], (-16000 - 63) / 128);
    // (1600 + 31) / 64 = 25.
    EXPECT_EQ(lev[8], 25);
    // -1637 / 76 = -21.5, which truncates toward zero to -21.
    EXPECT_EQ(lev[16], (-1600 - 37) / 76);
    EXPECT_EQ(lev[1], 8);
    // The return value is the sum of the absolute levels: 125 + 25 + 21 + 8 = 179.
    EXPECT_EQ(total, 125 + 25 + 21 + 8);
    const int32_t nonIntra = fs.QuantNonIntraInt(lev, coef, t.NonIntraStep[2], t.NonIntraRound);
    // The non-intra numerator is 128 × coefficient: 100 gives 12800, and 12831 / 512 = 25.
    EXPECT_EQ(lev[8], (12800 + 31) / 512);
    EXPECT_EQ(lev[0], (-128000 - 31) / 512);
    EXPECT_GT(nonIntra, 0);

    // Float variants agree with the integer ones in ordinary use.
    std::mt19937 rng(9);
    // 500 blocks cycle codes 1..31. With two quantisers per block, 64 000 levels are compared, and
    // at most 64 may differ, each by at most 1.
    std::uniform_int_distribution<int> dist(-2000, 2000);
    int differ = 0, worst = 0;
    for (int n = 0; n < 500; ++n) {
        for (auto& c : coef) c = static_cast<int16_t>(dist(rng));
        const int q = 1 + n % 31;
        alignas(32) int16_t a[64], b[64];
        fs.QuantIntraInt(a, coef, t.IntraStep[q], t.IntraRound[q]);
        fs.QuantFloat(b, coef, t.IntraRecip[q], t.IntraRoundF[q]);
        for (int j = 0; j < 64; ++j) {
            differ += a[j] != b[j];
            worst = std::max(worst, std::abs(a[j] - b[j]));
        }
        fs.QuantNonIntraInt(a, coef, t.NonIntraStep[q], t.NonIntraRound);
        fs.QuantFloat(b, coef, t.NonIntraRecip[q], t.NonIntraRoundF);
        for (int j = 0; j < 64; ++j) {
            differ += a[j] != b[j];
            worst = std::max(worst, std::abs(a[j] - b[j]));
        }
    }
    EXPECT_LE(worst, 1);
    EXPECT_LE(differ, 64);
}

TEST(PlainKernels, DequantisersOddnessClampAndMismatch) {
    static TQuantizerTables t1, t2;
    uint8_t flat[64];
    for (auto& v : flat) v = 16;
    // Both tables use flat matrices. t1 is MPEG-1; t2 selects MPEG-2 with a DC precision of 2.
    BuildQuantizerTables(t1, flat, flat, 0, 0, false, 0);
    BuildQuantizerTables(t2, flat, flat, 0, 0, true, 2);
    for (bool useFloat : {false, true}) {
        const auto fs = PlainSet(useFloat);
        alignas(32) int16_t lev[64] = {}, rec[64];
        lev[0] = 20;
        lev[1] = 3;   // MPEG-1 code 1: 3 × 32 / 16 = 6 -> 5
        lev[2] = -3;  // -6 -> -5
        lev[3] = 200; // 400 stays 400 -> 399
        lev[4] = 127;
        DequantizeIntraBlock(fs, t1, 31, rec, lev); // s = 62: 127 × 992 / 16 = 7874 -> clamp
        EXPECT_EQ(rec[4], 2047) << useFloat;
        DequantizeIntraBlock(fs, t1, 1, rec, lev);
        // At DC precision 0, the DC level is multiplied by 8: 20 × 8 = 160.
        EXPECT_EQ(rec[0], 160);
        EXPECT_EQ(rec[1], 5);
        EXPECT_EQ(rec[2], -5);
        EXPECT_EQ(rec[3], 399);
        // MPEG-2 intra, dc precision 2: DC × 2; code 4 (s = 4): 3 × 64 / 16 = 12 (even kept).
        lev[3] = 0;
        lev[4] = 0;
        DequantizeIntraBlock(fs, t2, 4, rec, lev);
        EXPECT_EQ(rec[0], 40);
        EXPECT_EQ(rec[1], 12);
        EXPECT_EQ(rec[2], -12);
        EXPECT_EQ(rec[63], 1); // sum 40 is even: coefficient 63 toggled
        lev[5] = 1;            // + 4: sum 44 still even
        lev[6] = 1;            // 1 × 64 / 16 = 4 -> sum 48: even
        DequantizeIntraBlock(fs, t2, 4, rec, lev);
        EXPECT_EQ(rec[63], 1);
        lev[63] = 1; // rec 4 at 63 -> sum 52 even -> toggled to 5
        DequantizeIntraBlock(fs, t2, 4, rec, lev);
        EXPECT_EQ(rec[63], 5);
        // Non-intra: MPEG-1 code 2 (s = 4, mult 64): level 1: 3 × 64 / 32 = 6 -> 5;
        // level -2: -5 × 64 / 32 = -10 -> -9; MPEG-2 code 4: 3 × 64 / 32 = 6.
        int16_t nl[64] = {}, nr[64];
        nl[0] = 1;
        nl[1] = -2;
        DequantizeNonIntraBlock(fs, t1, 2, nr, nl);
        EXPECT_EQ(nr[0], 5);
        EXPECT_EQ(nr[1], -9);
        DequantizeNonIntraBlock(fs, t2, 4, nr, nl);
        EXPECT_EQ(nr[0], 6);
        // In MPEG-2, -5 × 64 / 32 = -10 keeps its even value, where MPEG-1 forced -9.
        EXPECT_EQ(nr[1], -10);
        EXPECT_EQ(nr[63], 1); // sum -4 even -> toggled
        // The single-value forms follow the same rules: 6 is forced odd to 5 in MPEG-1 and kept at
        // 6 in MPEG-2.
        EXPECT_EQ(fs.DequantSingleMPEG1(1, 64), 5);
        EXPECT_EQ(fs.DequantSingleMPEG2(1, 64), 6);
        // -2000 × 1000 is far below the range and clamps to -2048.
        EXPECT_EQ(fs.DequantSingleMPEG2(-2000, 1000), -2048);
    }
}

TEST(PlainKernels, SmallestQuantiserValueAndCodeMapping) {
    static TQuantizerTables t;
    uint8_t flat[64];
    for (auto& v : flat) v = 16;
    BuildQuantizerTables(t, flat, flat, 0, 0, false, 0);
    alignas(32) int16_t blocks[2 * 64] = {};
    blocks[0] = 30000; // intra DC has no limit
    for (bool useFloat : {false, true}) {
        const auto fs = PlainSet(useFloat);
        blocks[64 + 5] = 4080; // limit 255 × 16 = 4080: 32 × 4080 / 4080 = 32
        // The second argument of 2 counts blocks: the intra DC of block 0 and position 5 of block
        // 1.
        EXPECT_EQ(SmallestIntraQuantValue(fs, t, blocks, 2), 32) << useFloat;
        blocks[64 + 5] = -4081;
        // A magnitude of 4081 is just over the 4080 limit, and 32 × 4081 / 4080 rounds up to 33.
        EXPECT_EQ(SmallestIntraQuantValue(fs, t, blocks, 2), 33);
        blocks[64 + 5] = 0;
        // With every limited coefficient at 0, the smallest value is 0.
        EXPECT_EQ(SmallestIntraQuantValue(fs, t, blocks, 2), 0);
        // In the non-intra scan, the 30000 at index 0 is not exempt, which forces a large value.
        EXPECT_GT(SmallestNonIntraQuantValue(fs, t, blocks, 2), 200);
    }
    struct Case {
        int value;
        bool mpeg2;
        int down, up;
    } cases[] = {{33, false, 16, 17}, {1, false, 1, 1}, {100, false, 31, 31}, {9, true, 8, 9},
                 {112, true, 31, 31}, {60, true, 24, 25}, {0, true, 1, 1}};
    // The MPEG-1 code is half the value, so 33 lies between codes 16 and 17, and 100 stops at 31.
    // The MPEG-2 cases follow a non-linear mapping, under which 60 lies between codes 24 and 25. A
    // value of 0 maps to code 1.
    for (const Case& c : cases) {
        EXPECT_EQ(QuantCodeRoundDown(c.value, c.mpeg2), c.down) << c.value;
        EXPECT_EQ(QuantCodeRoundUp(c.value, c.mpeg2), c.up) << c.value;
    }
}

TEST(PlainKernels, ColourConvertersAndTables) {
    const auto fs = PlainSet();
    static TMPEGVideoEncoder_ColorTables studio, basic;
    BuildColorTables(kColorCoefficientsDefault, studio);
    BuildColorTables(kColorCoefficientsBasic, basic);
    struct Case {
        uint8_t r, g, b;
    } colours[] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}, {10, 200, 90}};
    for (const Case& c : colours)
        for (int set = 0; set < 2; ++set) {
            // k[0] is the Y offset, k[1..3] are the Y weights for R, G and B, and k[4..9] are the
            // Cb and Cr weights.
            const auto& k = (set ? kColorCoefficientsBasic : kColorCoefficientsDefault).Value;
            const auto& t = set ? basic : studio;
            uint8_t src[2 * 2 * 3], y[4], cb[1], cr[1];
            // Each source pixel is stored as B, G, R.
            for (int i = 0; i < 4; ++i) src[3 * i] = c.b, src[3 * i + 1] = c.g, src[3 * i + 2] = c.r;
            // Converts a 2×2 block with source stride 6, luma stride 2 and chroma stride 1; one Cb
            // and one Cr sample come out for the four pixels.
            fs.ToYUV[ColorSource_RGB24][0](src, 6, 2, 2, false, &t, y, 2, cb, cr, 1);
            const double ey = k[0] + k[1] * c.r + k[2] * c.g + k[3] * c.b;
            const double ecb = 128 + k[4] * c.r + k[5] * c.g + k[6] * c.b;
            const double ecr = 128 + k[7] * c.r + k[8] * c.g + k[9] * c.b;
            EXPECT_NEAR(y[0], ey, 1.0);
            EXPECT_NEAR(cb[0], std::clamp(ecb, 0.0, 255.0), 1.0);
            EXPECT_NEAR(cr[0], std::clamp(ecr, 0.0, 255.0), 1.0);
            // And back: within a few steps of the original colour.
            uint8_t back[4 * 4];
            // The 32-bit output holds B, G, R and a fourth byte per pixel, with stride 8.
            fs.FromYUV[ColorSource_RGB32][0](back, 8, 2, 2, false, &t, y, 2, cb, cr, 1);
            EXPECT_NEAR(back[2], c.r, 4);
            EXPECT_NEAR(back[1], c.g, 4);
            EXPECT_NEAR(back[0], c.b, 4);
            EXPECT_EQ(back[3], 0);
        }
    uint8_t white[6] = {255, 255, 255, 255, 255, 255}, yv[2], cbv[1], crv[1];
    fs.ToYUV[ColorSource_RGB24][1](white, 6, 2, 1, false, &studio, yv, 2, cbv, crv, 1);
    // With the studio coefficients, white maps to Y 235 and neutral chroma 128.
    EXPECT_EQ(yv[0], 235);
    EXPECT_EQ(cbv[0], 128);
    EXPECT_EQ(crv[0], 128);

    // Interlaced 4:2:0 pairs lines of one field: chroma row 1 comes from lines 1 and 3.
    const int w = 4, h = 8;
    // Each byte encodes its line number, so the outputs show which lines were combined.
    uint8_t packed[h][w * 2], y[h * w], cb[4 * 2], cr[4 * 2];
    for (int l = 0; l < h; ++l)
        for (int x = 0; x < w / 2; ++x) {
            packed[l][4 * x + 0] = static_cast<uint8_t>(l); // Y0
            packed[l][4 * x + 1] = static_cast<uint8_t>(10 * l); // Cb
            packed[l][4 * x + 2] = static_cast<uint8_t>(l + 100); // Y1
            packed[l][4 * x + 3] = static_cast<uint8_t>(20 * l); // Cr
        }
    for (bool interlaced : {false, true}) {
        fs.ToYUV[ColorSource_YCbYCr][0](&packed[0][0], w * 2, w, h, interlaced, &studio, y, w, cb, cr, 2);
        EXPECT_EQ(y[3 * w + 0], 3);
        EXPECT_EQ(y[3 * w + 1], 103);
        const int l0 = interlaced ? 1 : 2, l1 = interlaced ? 3 : 3;
        EXPECT_EQ(cb[1 * 2], (10 * l0 + 10 * l1) >> 1) << interlaced;
        EXPECT_EQ(cr[1 * 2], (20 * l0 + 20 * l1) >> 1) << interlaced;
        uint8_t round[h][w * 2];
        fs.FromYUV[ColorSource_YCbYCr][0](&round[0][0], w * 2, w, h, interlaced, &studio, y, w, cb, cr, 2);
        EXPECT_EQ(round[3][1], cb[1 * 2]) << "line 3 takes chroma row 1";
        EXPECT_EQ(round[3][0], 3);
    }
    // Packed Cb-Y-Cr-Y 4:2:2 is a plain reordering copy.
    uint8_t uyvy[4] = {11, 22, 33, 44}, yy[2], u1[1], v1[1];
    // The bytes are Cb, Y0, Cr, Y1, so each moves to its plane unchanged.
    fs.ToYUV[ColorSource_CbYCrY][1](uyvy, 4, 2, 1, false, &studio, yy, 2, u1, v1, 1);
    EXPECT_EQ(yy[0], 22);
    EXPECT_EQ(yy[1], 44);
    EXPECT_EQ(u1[0], 11);
    EXPECT_EQ(v1[0], 33);
}

TEST(PlainKernels, DistortionOfIdenticalAndDifferentPictures) {
    const auto fs = PlainSet();
    // Two 16×8 buffers, passed with stride 16, width 16 and height 8.
    std::vector<uint8_t> zero(16 * 8, 0), ones(16 * 8, 1);
    // Two blocks, each (0 + 1)² / (0 + 2) = 0.5: total 1, fourth root 1.
    EXPECT_DOUBLE_EQ(fs.Distortion(zero.data(), zero.data(), 16, 16, 8), 1.0);
    // Each block: (64 + 1)² / (64 + 2).
    EXPECT_NEAR(fs.Distortion(ones.data(), zero.data(), 16, 16, 8), std::pow(2 * 65.0 * 65 / 66, 0.25), 1e-12);
}

TEST(KernelTables, AbsSquareClampRingAndHalfPel) {
    const TKernelTables& t = KernelTables();
    // Abs and Square are indexed by signed differences at least down to -4096. Clamp maps
    // -2048..2048 onto 0..255.
    EXPECT_EQ(t.Abs[-4096], 4096u);
    EXPECT_EQ(t.Abs[17], 17u);
    EXPECT_EQ(t.Square[-4096], 4096u * 4096);
    EXPECT_EQ(t.Clamp[-2048], 0);
    EXPECT_EQ(t.Clamp[2048], 255);
    EXPECT_EQ(t.Clamp[100], 100);
    const TRingEntry* ring = RingTable();
    // Ring 1 runs row by row from (-1, -1) around the centre, and ring 2 begins at (-2, -2).
    const TRingEntry first[] = {{0, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}, {-2, -2}};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(ring[i].X, first[i].X) << i;
        EXPECT_EQ(ring[i].Y, first[i].Y) << i;
    }
    // Ring r occupies entries (2r − 1)² .. (2r + 1)² − 1 and every entry is distinct.
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < kRingEntryCount; ++i) {
        seen.insert({ring[i].X, ring[i].Y});
        const int r = std::max(std::abs(ring[i].X), std::abs(ring[i].Y));
        // The (r > 0) factor makes the lower bound 0 for ring 0. For r = 2, the bounds give
        // entries 9..24.
        ASSERT_GE(i, (2 * r - 1) * (2 * r - 1) * (r > 0));
        ASSERT_LT(i, (2 * r + 1) * (2 * r + 1));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kRingEntryCount));
    EXPECT_EQ(ring[63].X, 4); // the first 64 entries end inside ring 4
    EXPECT_EQ(ring[63].Y, -1);
    // Spot checks of three half-pel neighbour offsets.
    EXPECT_EQ(kHalfPelNeighbours[1].X, 1);
    EXPECT_EQ(kHalfPelNeighbours[1].Y, 1);
    EXPECT_EQ(kHalfPelNeighbours[7].Y, -1);
}
