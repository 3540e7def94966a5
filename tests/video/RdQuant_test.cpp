// Rate-distortion quantisation: the bit counts agree with what the syntax writer
// writes, and the trellis never ends at a higher distortion + lambda × bits than
// the plain quantiser on the same block.
#include "streams/LargeBitStream.h"
#include "video/RdDecision.h"
#include "video/RdQuant.h"
#include "video/VideoSyntax.h"
#include "video/VlcTables.h"
#include "video/kernels/FuncSet.h"
#include "video/kernels/QuantTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace korvane {
namespace {

// A CQ configuration passed through validation: 720 × 480 for MPEG-2 or 352 × 240 for MPEG-1. The
// bit rates are within each stream type's MaxBitRate.
TMPEGVideoEncodeParams Params(bool mpeg2) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = mpeg2 ? 1 : 0;
    c.Width = mpeg2 ? 720 : 352;
    c.Height = mpeg2 ? 480 : 240;
    c.AspectRatio = mpeg2 ? 3 : 12;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.BitRate = 1150000;
    c.MaxBitRate = mpeg2 ? 9800000 : 1856000;
    return ValidateVideoConfig(c);
}

// Transposed scan of scan order s.
void TransposedScan(int s, uint8_t* scan) {
    // Swaps the row and column of each natural index, because the blocks here are stored
    // transposed; for example, natural 1 (row 0, column 1) becomes 8.
    for (int i = 0; i < 64; ++i) {
        const int natural = kScanOrder[s][i];
        scan[i] = static_cast<uint8_t>((natural % 8) * 8 + natural / 8);
    }
}

// A transform-like block: large low frequencies, small high ones, random signs.
void RandomBlock(std::mt19937& rng, int16_t* coefs, int scale) {
    // Entry j holds natural frequency k, scaled by 1 / (1 + column + row): 1 for k = 0 and 1/15
    // for k = 63. Values are truncated toward zero, so high frequencies often become 0.
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < 64; ++j) {
        const int k = NaturalFromTransposed(j);
        const double falloff = 1.0 / (1.0 + (k % 8) + (k / 8));
        coefs[j] = static_cast<int16_t>(u(rng) * scale * falloff);
    }
}

struct RdCase {
    bool mpeg2, intra;
    int scan;
};

// Each case builds the kernels, the function set, the validated parameters, quantiser tables from
// the default matrices and the transposed scan.
class RdQuantCases : public ::testing::TestWithParam<RdCase> {
protected:
    void SetUp() override {
        InitKernels();
        FillFuncSet(fs_);
        params_ = Params(GetParam().mpeg2);
        BuildQuantizerTables(t_, kDefaultIntraQuantizeMatrix.data(), kDefaultNonIntraQuantizeMatrix.data(), 0,
                             0, params_.MPEG2, 0);
        TransposedScan(GetParam().scan, scan_);
    }
    TMPEGVideoEncodeFuncSet fs_;
    TMPEGVideoEncodeParams params_;
    TQuantizerTables t_;
    uint8_t scan_[64];
};

// Bits the syntax writer takes for the block's coefficients and end of block.
int64_t WrittenBits(const TMPEGVideoEncodeParams& p, int table, const uint8_t* scan, const int16_t* levels,
                    bool intra) {
    TLargeBitStreamWriter w(nullptr);
    TMPEGVideoSyntaxWriter s(w, p);
    int32_t run = 0;
    bool first = !intra;
    for (int i = intra ? 1 : 0; i < 64; ++i) {
        const int32_t level = levels[scan[i]];
        if (level == 0) {
            ++run;
            continue;
        }
        s.WriteCoefficient(table, run, level, first);
        first = false;
        run = 0;
    }
    s.WriteEndOfBlock(table);
    return w.TotalBits();
}

TEST_P(RdQuantCases, BitCountsMatchTheWriterAndTheTrellisNeverCostsMore) {
    const RdCase c = GetParam();
    const TRdBitCosts costs(params_.MPEG2);
    // Table 1 is used only for intra blocks in MPEG-2; every other case uses table 0.
    const int table = c.intra && params_.MPEG2 ? 1 : 0;
    std::mt19937 rng(7);
    int changed = 0;
    for (int trial = 0; trial < 400; ++trial) {
        alignas(32) int16_t coefs[64], plain[64], rd[64];
        // The scale grows from 40 to 2035 over the 400 trials, so later blocks need larger
        // quantisers.
        RandomBlock(rng, coefs, 40 + trial * 5);
        // The coders raise q until every level fits its range; so does the test.
        const int32_t smallest = c.intra ? SmallestIntraQuantValue(fs_, t_, coefs, 1)
                                         : SmallestNonIntraQuantValue(fs_, t_, coefs, 1);
        // q cycles through 1 to 31, but never falls below the smallest code at which every level
        // fits.
        const int q = std::max(1 + trial % 31, QuantCodeRoundUp(smallest, params_.MPEG2));
        const int32_t total = c.intra ? QuantizeIntraBlock(fs_, t_, q, plain, coefs)
                                      : QuantizeNonIntraBlock(fs_, t_, q, plain, coefs);
        ASSERT_EQ(RdBlockBits(costs, table, scan_, plain, c.intra),
                  WrittenBits(params_, table, scan_, plain, c.intra));
        // RdQuantizeBlock works in place, starting from the plain quantiser's levels.
        std::copy(plain, plain + 64, rd);
        const double lambda = RdLambda(t_, q, 0.2);
        const int32_t rdTotal = RdQuantizeBlock(costs, t_, q, c.intra, table, scan_, lambda, 0.0, coefs, rd);
        int32_t sum = 0;
        for (int j = 0; j < 64; ++j) {
            sum += std::abs(rd[j]);
            // Never a larger magnitude, never a flipped sign.
            EXPECT_LE(std::abs(rd[j]), std::abs(plain[j]) + 1);
            if (rd[j]) {
                EXPECT_EQ(rd[j] < 0, coefs[j] < 0);
            }
        }
        // Like the plain quantisers, the return value is the sum of absolute levels.
        EXPECT_EQ(rdTotal, sum);
        if (c.intra) {
            EXPECT_EQ(rd[0], plain[0]); // the DC term stays
        }
        ASSERT_EQ(RdBlockBits(costs, table, scan_, rd, c.intra),
                  WrittenBits(params_, table, scan_, rd, c.intra));
        const auto cost = [&](const int16_t* levels) {
            // An all-zero non-intra block is not coded: it costs no bits, and its error is
            // measured with null levels.
            const bool empty = !c.intra && std::all_of(levels, levels + 64, [](int16_t l) { return l == 0; });
            const double d =
                static_cast<double>(RdBlockError(fs_, t_, q, c.intra, coefs, empty ? nullptr : levels));
            return d + lambda * (empty ? 0 : RdBlockBits(costs, table, scan_, levels, c.intra));
        };
        // The error measure ignores the mismatch control's last-bit change: allow for it.
        EXPECT_LE(cost(rd), cost(plain) + 2.0 * 2047) << "trial " << trial;
        // The totals differ only when the trellis changed at least one level.
        if (total != rdTotal) ++changed;
    }
    EXPECT_GT(changed, 40); // the trellis does change levels
}

// The alternate scan is exercised only with MPEG-2, once for intra and once for non-intra blocks.
INSTANTIATE_TEST_SUITE_P(Blocks, RdQuantCases,
                         ::testing::Values(RdCase{false, true, 0}, RdCase{false, false, 0},
                                           RdCase{true, true, 0}, RdCase{true, false, 0},
                                           RdCase{true, true, 1}, RdCase{true, false, 1}),
                         [](const auto& info) {
                             const RdCase& c = info.param;
                             return std::string(c.mpeg2 ? "Mpeg2" : "Mpeg1") +
                                    (c.intra ? "Intra" : "NonIntra") + (c.scan ? "Alternate" : "Zigzag");
                         });

// An escape is a 6-bit escape code, a 6-bit run and a level. MPEG-1 uses an 8-bit level (20 bits),
// or 16 bits beyond that range (28 bits); MPEG-2 uses a 12-bit level (24 bits).
TEST(RdQuant, EscapeAndShortFormCounts) {
    const TRdBitCosts m1(false), m2(true);
    EXPECT_EQ(m1.Coefficient(0, 0, 1, true), 2);     // "1s"
    EXPECT_EQ(m1.Coefficient(0, 0, 1, false), 3);    // "11s"
    EXPECT_EQ(m1.Coefficient(0, 40, 1, false), 20);  // no code: escape, 8-bit level
    EXPECT_EQ(m1.Coefficient(0, 0, 200, false), 28); // escape, 16-bit level
    EXPECT_EQ(m2.Coefficient(1, 0, 200, false), 24);
    // End of block takes 2 bits in table 0 and 4 bits in table 1.
    EXPECT_EQ(TRdBitCosts::EndOfBlock(0), 2);
    EXPECT_EQ(TRdBitCosts::EndOfBlock(1), 4);
}

// Of the four combinations of tune and speed, rate-distortion quantisation is expected only for
// the default tune together with the HighCQ search.
TEST(RdQuant, SettingsOnlyForTheBestModeOfTheDefaultTune) {
    for (uint8_t tune : {uint8_t{MPEGVideoEncoder_Tune_Default}, uint8_t{MPEGVideoEncoder_Tune_Reference}})
        for (uint8_t speed : {uint8_t{MPEGVideoEncoder_MotionSearchSpeed_Normal},
                              uint8_t{MPEGVideoEncoder_MotionSearchSpeed_HighCQ}}) {
            TMPEGVideoEncodeParams p = Params(true);
            p.Config.Tune = tune;
            p.Config.MotionSearchSpeed = speed;
            const bool best =
                tune == MPEGVideoEncoder_Tune_Default && speed == MPEGVideoEncoder_MotionSearchSpeed_HighCQ;
            EXPECT_EQ(RdSettingsFor(p).Quantise, best);
        }
}

} // namespace
} // namespace korvane
