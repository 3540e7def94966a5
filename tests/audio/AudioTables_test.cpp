// Tables and the small coding rules: scale factors, selection information,
// quantiser codes, allocation-table choice, CRC and the filter bank.
#include "audio/AudioTables.h"
#include "audio/MPEGAudioFrameEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace korvane::audio {
namespace {

TEST(AudioTables, AbsoluteThresholdAnchorsPerRate) {
    struct {
        int32_t rate;
        float line0;
        int firstFullScaleLine;
    } cases[] = {{32000, 10156347392.0f, 480}, {44100, 488357088.0f, 464}, {48000, 247592464.0f, 428}};
    for (const auto& c : cases) {
        const auto& t = AbsoluteThreshold(c.rate);
        EXPECT_FLOAT_EQ(t[0], c.line0) << c.rate;
        EXPECT_LT(t[c.firstFullScaleLine - 1], 60776765194240.0f) << c.rate;
        for (int j = c.firstFullScaleLine; j < kSpectrumLines; ++j) ASSERT_FLOAT_EQ(t[j], 60776765194240.0f) << c.rate;
        // The quietest region of hearing lies between 2 and 5 kHz.
        int quietest = 0;
        for (int j = 1; j < 400; ++j)
            if (t[j] < t[quietest]) quietest = j;
        const double hz = quietest * c.rate / 1024.0;
        EXPECT_GT(hz, 2000) << c.rate;
        EXPECT_LT(hz, 5000) << c.rate;
    }
}

TEST(AudioTables, AnalysisWindowShape) {
    const auto& c = AnalysisWindow();
    // The largest magnitude sits at tap 256, the middle of the 512 taps. Taps 255 and 257 have
    // equal size and opposite sign, and tap 0 is zero.
    EXPECT_FLOAT_EQ(c[256], 0.035780907f);
    EXPECT_FLOAT_EQ(c[0], 0.0f);
    EXPECT_FLOAT_EQ(c[255], -0.035758972f);
    EXPECT_FLOAT_EQ(c[257], 0.035758972f);
    EXPECT_FLOAT_EQ(c[320], 0.003134727f);
    EXPECT_FLOAT_EQ(c[511], 0.000000477f);
    int largest = 0;
    for (int i = 0; i < 512; ++i)
        if (std::fabs(c[i]) > std::fabs(c[largest])) largest = i;
    EXPECT_EQ(largest, 256);
}

TEST(AudioTables, ScaleFactorIndices) {
    const auto& sf = ScaleFactors();
    // The shown entries fall as the index rises: sf[0] = 2, sf[3] = 1 and the last, sf[63], is
    // 1e-20. A lower index therefore means a larger scale factor.
    EXPECT_FLOAT_EQ(sf[0], 2.0f);
    EXPECT_FLOAT_EQ(sf[3], 1.0f);
    EXPECT_FLOAT_EQ(sf[63], 1.0E-20f);
    struct {
        float v;
        int layer1, layer2;
    } cases[] = {
        {0.0f, 62, 63},         {1.0E-21f, 62, 63}, {sf[62], 62, 62}, {sf[10], 10, 10},
        {sf[10] * 1.0001f, 9, 9}, {1.0f, 3, 3},     {2.5f, 0, 0},     {1.0E-7f, 62, 62},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Layer1ScaleFactorIndex(c.v), c.layer1) << c.v;
        EXPECT_EQ(Layer2ScaleFactorIndex(c.v), c.layer2) << c.v;
    }
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> exponent(-22.0f, 1.0f);
    for (int n = 0; n < 2000; ++n) {
        const float v = std::pow(2.0f, exponent(rng));
        int expected = 0;
        // The expected index is the highest one whose entry still reaches v, found by a plain scan
        // of all 64 entries. The values span 2^-22 to 2^1.
        for (int i = 0; i < 64; ++i)
            if (sf[i] >= v) expected = i;
        ASSERT_EQ(Layer2ScaleFactorIndex(v), expected) << v;
    }
}

TEST(AudioTables, ScaleFactorSelection) {
    struct {
        int in[3];
        int scfsi;
        int out[3];
    } cases[] = {
        {{7, 7, 7}, 2, {7, 7, 7}},    {{10, 12, 14}, 2, {10, 10, 10}}, {{10, 5, 0}, 0, {10, 5, 0}},
        {{5, 3, 7}, 2, {3, 3, 3}},    {{3, 5, 4}, 2, {3, 3, 3}},       {{8, 2, 2}, 3, {8, 2, 2}},
        {{8, 2, 5}, 0, {8, 2, 5}},    {{4, 6, 2}, 1, {4, 4, 2}},       {{9, 9, 20}, 2, {9, 9, 9}},
        {{20, 20, 9}, 1, {20, 20, 9}}, {{6, 5, 4}, 2, {4, 4, 4}},     {{1, 9, 8}, 3, {1, 8, 8}},
    };
    // SelectScfsi rewrites the three factors in place and returns the selection code. A merged
    // group takes the lowest index in it, the larger factor, so {5, 3, 7} becomes {3, 3, 3} and
    // {4, 6, 2} becomes {4, 4, 2} with code 1.
    for (const auto& c : cases) {
        int scf[3] = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(SelectScfsi(scf), c.scfsi) << c.in[0] << "," << c.in[1] << "," << c.in[2];
        EXPECT_EQ(scf[0], c.out[0]);
        EXPECT_EQ(scf[1], c.out[1]);
        EXPECT_EQ(scf[2], c.out[2]);
    }
    // Codes 1 and 3 send two factors, code 2 sends one and code 0 sends all three, matching the
    // merged groups in the cases above.
    EXPECT_EQ(ScaleFactorsSent(0), 3);
    EXPECT_EQ(ScaleFactorsSent(1), 2);
    EXPECT_EQ(ScaleFactorsSent(2), 1);
    EXPECT_EQ(ScaleFactorsSent(3), 2);
}

TEST(AudioTables, QuantiserCodesStayInsideTheStepCount) {
    std::vector<TQuantClass> all;
    for (int c = 0; c < 17; ++c) all.push_back(Layer2Class(c));
    for (int a = 1; a < 15; ++a) all.push_back(Layer1Class(a));
    const float s = ScaleFactors()[20];
    // For every class the codes run from 0 to Steps - 1. A sample equal to +s or -s reaches the
    // ends, and zero lands on the middle code, e.g. 32767 for 65535 steps.
    for (const auto& q : all) {
        ASSERT_EQ(QuantizeSample(s, s, q), static_cast<uint32_t>(q.Steps - 1)) << q.Steps;
        ASSERT_EQ(QuantizeSample(-s, s, q), 0u) << q.Steps;
        ASSERT_EQ(QuantizeSample(0.0f, s, q), static_cast<uint32_t>((q.Steps - 1) / 2)) << q.Steps;
        // A scale factor that undershoots its sample (above the top index) still clamps.
        ASSERT_EQ(QuantizeSample(3.0f * s, s, q), static_cast<uint32_t>(q.Steps - 1)) << q.Steps;
        ASSERT_EQ(QuantizeSample(-3.0f * s, s, q), 0u) << q.Steps;
        // Codes rise with the sample.
        uint32_t last = 0;
        // The 201 samples from -s to +s must give codes that never fall.
        for (int k = -100; k <= 100; ++k) {
            const uint32_t code = QuantizeSample(s * k / 100.0f, s, q);
            ASSERT_GE(code, last);
            last = code;
        }
    }
    EXPECT_DOUBLE_EQ(Layer2Class(0).A, 0.75);
    EXPECT_DOUBLE_EQ(Layer2Class(1).B, -0.375);
    EXPECT_DOUBLE_EQ(Layer2Class(10).A, 0.999023438);
    EXPECT_EQ(Layer2Class(3).Bits, 10);
    EXPECT_EQ(Layer2Class(3).Group, 1);
    EXPECT_EQ(Layer2Class(16).Steps, 65535);
}

TEST(AudioTables, Layer2TableChoice) {
    struct {
        int32_t rate;
        int kbps, channels;
        EAllocTable table;
        int sblimit;
    } cases[] = {
        {48000, 192, 2, EAllocTable::B2a, 27}, {44100, 192, 2, EAllocTable::B2b, 30},
        {44100, 128, 2, EAllocTable::B2a, 27}, {32000, 32, 1, EAllocTable::B2d, 12},
        {44100, 32, 1, EAllocTable::B2c, 8},   {48000, 32, 1, EAllocTable::B2c, 8},
        {32000, 384, 2, EAllocTable::B2b, 30}, {48000, 384, 2, EAllocTable::B2a, 27},
    };
    for (const auto& c : cases) {
        // The choice depends on rate, total bit rate and channel count, and each table fixes its
        // own sblimit. For example, 44100 Hz stereo gives B2b with 30 subbands at 192 kbit/s but
        // B2a with 27 at 128.
        EXPECT_EQ(ChooseAllocTable(c.rate, c.kbps, c.channels), c.table) << c.rate << " " << c.kbps;
        EXPECT_EQ(AllocTable(c.table).Sblimit, c.sblimit);
    }
    const auto& a = AllocTable(EAllocTable::B2a);
    // FieldBits gives the width of each subband's allocation field. Class maps a subband and an
    // allocation value to a quantiser class, which is checked here through its step count.
    EXPECT_EQ(a.FieldBits[0], 4);
    EXPECT_EQ(a.FieldBits[11], 3);
    EXPECT_EQ(a.FieldBits[26], 2);
    EXPECT_EQ(Layer2Class(a.Class[0][15]).Steps, 65535);
    EXPECT_EQ(Layer2Class(a.Class[5][2]).Steps, 5);
    EXPECT_EQ(Layer2Class(a.Class[26][3]).Steps, 65535);
    const auto& c = AllocTable(EAllocTable::B2c);
    EXPECT_EQ(Layer2Class(c.Class[0][15]).Steps, 32767);
    EXPECT_EQ(Layer2Class(c.Class[7][7]).Steps, 127);
}

TEST(AudioTables, Crc16OfCheckString) {
    TCrc16 crc;
    // Each character goes in as 8 bits, and 0xAEE7 is the expected value for this check string.
    for (char ch : std::string("123456789")) crc.Add(static_cast<uint8_t>(ch), 8);
    EXPECT_EQ(crc.Value(), 0xAEE7);
    TCrc16 split;
    split.Add(0x31, 3); // bit-wise feeding must equal byte-wise feeding
    split.Add(0x31 & 0x1F, 5);
    TCrc16 whole;
    whole.Add(0x31, 8);
    EXPECT_EQ(split.Value(), whole.Value());
}

// A sine in the middle of subband k must come out of the filter bank in
// subband k, far above every other subband.
TEST(AudioTables, FilterBankSeparatesSubbands) {
    for (int k : {0, 3, 10, 17, 31}) {
        TAnalysisFilter filter;
        double energy[kSubbands] = {};
        // Subband k covers k/64 to (k+1)/64 cycles per sample, so this is its centre, e.g. k = 10
        // gives 10.5/64, about 0.164.
        const double freq = (k + 0.5) / 64.0; // cycles per sample
        int32_t block[32];
        int n = 0;
        for (int step = 0; step < 60; ++step) {
            for (int i = 0; i < 32; ++i, ++n) block[i] = static_cast<int32_t>(std::lrint(16000 * std::sin(2 * M_PI * freq * n)));
            float out[kSubbands];
            filter.Filter(block, out);
            // The first 20 blocks, 640 samples, are longer than the 512-entry analysis window and
            // are skipped so the summed energy is steady-state. The remaining 40 blocks each add
            // one output per subband.
            if (step >= 20)
                for (int b = 0; b < kSubbands; ++b) energy[b] += out[b] * out[b];
        }
        for (int b = 0; b < kSubbands; ++b) {
            if (b == k) continue;
            // The 1e-30 keeps the ratio finite if a subband sums to exactly zero.
            EXPECT_GT(10 * std::log10(energy[k] / (energy[b] + 1e-30)), 40.0) << "tone " << k << " leaks into " << b;
        }
        // Full-scale tones reach about the input amplitude (16000/32768).
        const double rms = std::sqrt(energy[k] / 40);
        EXPECT_NEAR(rms, 16000.0 / 32768.0 / std::sqrt(2.0), 0.05);
    }
}

} // namespace
} // namespace korvane::audio
