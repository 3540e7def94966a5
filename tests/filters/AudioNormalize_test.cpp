// Peak scan and normalisation over WAVE files made by ffmpeg and over sample buffers.
#include "filters/AudioNormalize.h"
#include "sources/VideoReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

// The volume is the target fraction of full scale divided by the peak's fraction. For 100 % with
// peak 16384 in 16 bits, 32768/16384 gives 2.0. A zero peak yields the plain target fraction.
TEST(AudioNormalize, VolumeFromPeak) {
    struct Case {
        double target;
        int64_t peak;
        int32_t bits;
        double volume;
    } cases[] = {
        {100, 16384, 16, 2.0},            // the loudest sample -16384 doubles
        {0, 16384, 16, 0.0},              // silence
        {50, 0, 16, 0.5},                 // a silent source gets the plain fraction
        {100, 64, 8, 2.0},                // 8-bit full scale 128
        {100, int64_t(1) << 29, 32, 2.0}, // 32-bit full scale 2^30
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NormalizedVolume(c.target, c.peak, c.bits), c.volume) << c.target << " " << c.peak;
    // Targets below 0, above 100 and NaN are rejected with an exception.
    for (double bad : {-1.0, 100.5, std::nan("")})
        EXPECT_THROW(NormalizedVolume(bad, 100, 16), EAudioNormalizeError);
}

TEST(AudioNormalize, PeakOfSamplesTakesTheMostNegativeIn64Bits) {
    TPCMFormat f16{2, 8000, 16};
    const int16_t s16[] = {100, -16384, 200, 16000};
    // The second argument counts sample frames: 2 frames of 2 channels are the four values.
    EXPECT_EQ(PeakOfSamples(reinterpret_cast<const uint8_t*>(s16), 2, f16), 16384);
    TPCMFormat f32{1, 8000, 32};
    const int32_t s32[] = {5, std::numeric_limits<int32_t>::min(), 7};
    // The magnitude of INT32_MIN is 2^31, which does not fit in 32 bits, hence the 64-bit result.
    EXPECT_EQ(PeakOfSamples(reinterpret_cast<const uint8_t*>(s32), 3, f32), int64_t(1) << 31);
    TPCMFormat f8{1, 8000, 8};
    const uint8_t s8[] = {128, 0, 200};
    // 8-bit samples are unsigned around 128, so the byte 0 is the farthest from centre, at 128.
    EXPECT_EQ(PeakOfSamples(s8, 3, f8), 128);
}

TEST(AudioNormalize, WaveReachesTheTargetPeak) {
    test::ScratchDir dir;
    const std::string wav = dir.File("tone.wav");
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=8000:duration=2", "-af", "volume=0.3", "-ac",
                              "2", "-c:a", "pcm_s16le", wav});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The peak as ffmpeg decodes the file.
    const std::string raw = dir.File("tone.raw");
    // Decoding to raw little-endian 16-bit gives a reference peak that does not depend on the
    // reader under test.
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-f", "s16le", raw}).exitCode, 0);
    const auto bytes = test::ReadFileBytes(raw);
    int64_t expected = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        expected = std::max<int64_t>(expected, std::abs(int16_t(bytes[i] | (bytes[i + 1] << 8))));
    // This makes sure the file really carries signal, not near-silence.
    ASSERT_GT(expected, 500);

    TAudioReader reader(wav);
    ASSERT_TRUE(reader.CanDecode());
    TAudioNormalizer normalizer(reader);
    int calls = 0;
    for (double target : {90.0, 50.0}) {
        double volume = 0;
        // The callback counts progress calls; returning true lets the scan continue.
        ASSERT_TRUE(normalizer.Normalize(target, volume, [&](int64_t, int64_t) { return ++calls > 0; }));
        EXPECT_EQ(normalizer.Peak(), expected);
        // The volume setting has steps of 0.1 %: the scaled peak lands within one step.
        const double stepped = std::round(volume * 1000) / 1000;
        // For the 90 % target the aim is 29491.2. The tolerance is one 0.001 volume step times the
        // peak, plus one.
        EXPECT_NEAR(stepped * double(expected), target / 100 * 32768, 0.001 * double(expected) + 1);
    }
    // The second target reuses the peak cached from the first scan.
    EXPECT_EQ(normalizer.Measurements(), 1); // measured once for both targets
    EXPECT_GT(calls, 0);
}

TEST(AudioNormalize, AbortLeavesThePeakUnmeasured) {
    test::ScratchDir dir;
    const std::string wav = dir.File("a.wav");
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", "-c:a",
                         "pcm_s16le", wav})
                  .exitCode,
              0);
    TAudioReader reader(wav);
    TAudioNormalizer normalizer(reader);
    double volume = 7;
    // The callback's false aborts the scan. The call then reports failure, leaves the peak at -1
    // and does not write the volume.
    EXPECT_FALSE(normalizer.Normalize(80, volume, [](int64_t, int64_t) { return false; }));
    EXPECT_EQ(normalizer.Peak(), -1);
    EXPECT_EQ(volume, 7);
}

TEST(AudioNormalize, WaveformWindow) {
    const TWaveformWindow w = WaveformWindow(25, 500, 25.0, 48000);
    EXPECT_EQ(w.First, 72000); // (0.5 s + 1 s) * 48000
    // 1920 equals 48000/25.
    EXPECT_EQ(w.Count, 1920);
    // A zero rate gives an empty window.
    EXPECT_EQ(WaveformWindow(3, 0, 0, 48000).Count, 0);
}

} // namespace
} // namespace korvane
