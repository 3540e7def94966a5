// The psychoacoustic model: transform, partitions, silence and tones.
#include "audio/PsycAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace korvane::audio {
namespace {

// Compares RealFFT1024 with a direct DFT of 1024 random reals. A real input's spectrum is
// conjugate-symmetric, so bins 0 to 512 hold all of it and only those 513 are checked.
TEST(PsycAnalyzer, RealTransformMatchesDirectSum) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1000, 1000);
    std::vector<double> x(1024);
    for (double& v : x)
        v = u(rng);
    double re[513], im[513];
    RealFFT1024(x.data(), re, im);
    for (int k = 0; k <= 512; ++k) {
        double sr = 0, si = 0;
        for (int n = 0; n < 1024; ++n) {
            // Reducing k*n modulo 1024 keeps the angle below 2π before cos and sin see it. For
            // example, k=512 and n=3 give 1536, which becomes 512, an angle of π.
            const double angle = 2 * M_PI * ((k * n) % 1024) / 1024.0; // exact turn fraction
            sr += x[static_cast<size_t>(n)] * std::cos(angle);
            // Subtracting the sine term gives the negative-exponent convention, so im must carry
            // that sign.
            si -= x[static_cast<size_t>(n)] * std::sin(angle);
        }
        // The tolerance is absolute, applied to sums of 1024 terms of up to ±1000 each.
        ASSERT_NEAR(re[k], sr, 1e-6) << k;
        ASSERT_NEAR(im[k], si, 1e-6) << k;
    }
}

// The transform used by the model takes four-lane vectors where the processor
// has them; it must give exactly the bits of the two-lane path, or the coded
// bytes would depend on the machine.
TEST(PsycAnalyzer, WideTransformGivesTheSameBits) {
    std::mt19937 rng(5);
    // Inputs from unit scale up to 1e9 exercise rounding at very different exponents; the two
    // paths must agree bit for bit at each scale.
    for (double scale : {1.0, 32768.0, 1e9}) {
        std::uniform_real_distribution<double> u(-scale, scale);
        std::vector<double> x(1024);
        for (double& v : x)
            v = u(rng);
        double re[513], im[513], reN[513], imN[513];
        RealFFT1024(x.data(), re, im);
        RealFFT1024Narrow(x.data(), reN, imN);
        for (int k = 0; k <= 512; ++k) {
            // memcmp compares stored bytes, so it also separates -0.0 from 0.0, which == treats as
            // equal.
            ASSERT_EQ(std::memcmp(&re[k], &reN[k], sizeof(double)), 0) << scale << " line " << k;
            ASSERT_EQ(std::memcmp(&im[k], &imN[k], sizeof(double)), 0) << scale << " line " << k;
        }
        EXPECT_NE(re[1], 0.0); // a real spectrum, not two untouched buffers
    }
}

TEST(PsycAnalyzer, PartitionLayoutDependsOnRate) {
    // The first constructor argument is the layer, as in the tests below; three rates are paired
    // with both layers.
    TPsycAnalyzer_Layer12 a32(2, 32000), a48(2, 48000), a44(1, 44100);
    for (const auto* a : {&a32, &a48, &a44}) {
        EXPECT_LE(a->PartitionCount(), 63);
        EXPECT_GT(a->PartitionCount(), 50);
        EXPECT_EQ(a->PartitionOfLine(0), 0);
        EXPECT_EQ(a->PartitionOfLine(512), a->PartitionCount() - 1);
        // Adjacent lines move by at most one partition, so no partition index between 0 and the
        // last is skipped.
        for (int j = 1; j < kSpectrumLines; ++j) {
            const int step = a->PartitionOfLine(j) - a->PartitionOfLine(j - 1);
            ASSERT_TRUE(step == 0 || step == 1);
        }
        // Bark values rise strictly with the partition index.
        for (int p = 1; p < a->PartitionCount(); ++p)
            ASSERT_GT(a->PartitionBark(p), a->PartitionBark(p - 1));
    }
    // Line 200 is 6.25 kHz at 32 kHz but 9.4 kHz at 48 kHz: different Bark, different partition.
    EXPECT_LT(a32.PartitionOfLine(200), a48.PartitionOfLine(200));
    EXPECT_LT(a32.PartitionBark(a32.PartitionOfLine(200)), a48.PartitionBark(a48.PartitionOfLine(200)));
}

TEST(PsycAnalyzer, SilenceGivesFiniteStronglyNegativeRatios) {
    for (int layer : {1, 2}) {
        TPsycAnalyzer_Layer12 psy(layer, 44100);
        // 1152 zeros cover either layer's input; the layer 1 tone test below passes 448.
        std::vector<int32_t> zero(1152, 0);
        float smr[kSubbands];
        // Three frames on both channels let any state carried between calls settle; only the last
        // call's ratios are checked.
        for (int frame = 0; frame < 3; ++frame)
            for (int ch = 0; ch < 2; ++ch)
                psy.Analyse(zero.data(), ch, smr);
        for (int k = 0; k < kSubbands; ++k) {
            // Zero signal energy must still give finite ratios.
            ASSERT_TRUE(std::isfinite(smr[k])) << k;
            ASSERT_LT(smr[k], -30.0f) << layer << " subband " << k;
        }
    }
}

TEST(PsycAnalyzer, ToneStandsOutInItsSubband) {
    struct {
        int layer;
        int32_t rate;
        int subband;
    } cases[] = {{2, 44100, 5}, {2, 48000, 12}, {1, 32000, 3}, {2, 32000, 20}};
    for (const auto& c : cases) {
        TPsycAnalyzer_Layer12 psy(c.layer, c.rate);
        const int frameSamples = c.layer == 1 ? 384 : 1152;
        const double freq = (c.subband + 0.5) * c.rate / 64.0;
        std::vector<int32_t> input(static_cast<size_t>(c.layer == 1 ? 448 : 1152));
        std::vector<int32_t> history;
        float smr[kSubbands] = {};
        // n keeps counting across frames, so the sine continues with no phase jump at frame
        // boundaries.
        int64_t n = 0;
        for (int frame = 0; frame < 6; ++frame) {
            std::vector<int32_t> fresh(static_cast<size_t>(frameSamples));
            for (auto& v : fresh)
                v = static_cast<int32_t>(std::lrint(12000 * std::sin(2 * M_PI * freq * n++ / c.rate)));
            if (c.layer == 1) {
                // 64 samples of the previous frame, then this frame's 384.
                std::vector<int32_t> window(448, 0);
                // On the first frame the history is empty, so the leading 64 samples stay zero.
                if (!history.empty()) std::copy(history.end() - 64, history.end(), window.begin());
                std::copy(fresh.begin(), fresh.end(), window.begin() + 64);
                // The whole frame is kept so the next window can take its last 64 samples.
                history = fresh;
                psy.Analyse(window.data(), 0, smr);
            } else {
                psy.Analyse(fresh.data(), 0, smr);
            }
        }
        for (int k = 0; k < kSubbands; ++k) {
            // The neighbouring subbands are skipped because the tone's leakage reaches them.
            if (std::abs(k - c.subband) <= 1) continue;
            EXPECT_GT(smr[c.subband], smr[k] + 10.0f) << "tone in " << c.subband << " vs " << k;
        }
        EXPECT_GT(smr[c.subband], 20.0f);
        // A steady tone is predictable: its partition counts as tonal.
        const int line = static_cast<int>(std::lrint(freq * 1024.0 / c.rate));
        TPsycAnalyzer_Layer12* p = &psy;
        // This reads the state left by the sixth Analyse call.
        EXPECT_LT(p->LastTonality(p->PartitionOfLine(line)), 0.1) << c.rate;
    }
}

} // namespace
} // namespace korvane::audio
