// The arithmetic of the source pipeline: frame mapping, volume and channel
// conversion, fades.
#include "job/DataReader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace korvane {
namespace {

TEST(DataReaderMapping, OutputFramesToSourcePictures) {
    struct Case {
        long double source, target;
        bool noConvert;
        int64_t n, expected;
    };
    const long double ntsc = 30000.0L / 1001, field = 60000.0L / 1001;
    const Case cases[] = {
        {25, ntsc, false, 6, 5}, // rounding: round(25 / 29.97 x 6)
        {25, ntsc, false, 3, 3}, // 2.502 rounds up
        {25, ntsc, false, 59, 49},
        {field, ntsc, false, 7, 14}, // integer ratio: every second picture
        {ntsc, field, false, 7, 3},  // each picture twice, truncating
        {ntsc, ntsc, false, 17, 17},
        {25, ntsc, true, 17, 17},             // no conversion: n itself
        {24000.0L / 1001, ntsc, false, 5, 4}, // 23.976 -> 29.97: round(4.0) = 4
    };
    for (const Case& c : cases)
        EXPECT_EQ(MapOutputFrame(c.n, c.source, c.target, c.noConvert), c.expected)
            << static_cast<double>(c.source) << " -> " << static_cast<double>(c.target) << " n=" << c.n;
}

TEST(DataReaderAudio, VolumeAndChannelConversion) {
    struct Case {
        std::vector<int16_t> in;
        int inChannels, outChannels;
        int64_t gain;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {{1000, -1000, 32767, -32768}, 2, 2, 4096, {1000, -1000, 32767, -32768}}, // unity
        {{1000, -1000, 3, -3}, 2, 2, 2048, {500, -500, 2, -2}}, // half, rounded away from zero
        {{20000, -20000}, 2, 2, 8192, {32767, -32768}},         // clamped
        {{100, -7}, 1, 2, 4096, {100, 100, -7, -7}},            // mono to stereo
        {{100, 301, -100, -301}, 2, 1, 4096, {201, -201}},      // stereo to mono, rounded
        {{30000, 30000}, 2, 1, 8192, {32767}},                  // stereo to mono, clamped
    };
    for (const Case& c : cases) {
        const int64_t frames = static_cast<int64_t>(c.in.size()) / c.inChannels;
        std::vector<int16_t> out(static_cast<size_t>(frames * c.outChannels));
        ApplyVolume16(c.in.data(), c.inChannels, out.data(), c.outChannels, frames, c.gain);
        EXPECT_EQ(out, c.out) << c.inChannels << "->" << c.outChannels << " gain " << c.gain;
    }
}

// Volumes from a project file can be anything: extreme ones saturate without an
// overflow in the 64-bit products, and a volume that is not a number is unity.
TEST(DataReaderAudio, ExtremeVolumesSaturate) {
    struct Case {
        long double volume;
        int64_t gain;
        std::vector<int16_t> out; // of {1, -1, 32767, -32768}
    };
    const long double inf = std::numeric_limits<long double>::infinity();
    const Case cases[] = {
        {0.5L, 2048, {1, -1, 16384, -16384}},
        {1e300L, 4096000000, {32767, -32768, 32767, -32768}},
        {inf, 4096000000, {32767, -32768, 32767, -32768}},
        {-inf, -4096000000, {-32768, 32767, -32768, 32767}},
        {std::numeric_limits<long double>::quiet_NaN(), 4096, {1, -1, 32767, -32768}},
        {0.0L, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const int64_t gain = VolumeGain4096(c.volume);
        EXPECT_EQ(gain, c.gain) << static_cast<double>(c.volume);
        const std::vector<int16_t> in = {1, -1, 32767, -32768};
        std::vector<int16_t> out(4);
        ApplyVolume16(in.data(), 2, out.data(), 2, 2, gain);
        EXPECT_EQ(out, c.out) << static_cast<double>(c.volume);
    }
}

TEST(DataReaderAudio, FadeOutOfHalfASecondEndsInSilence) {
    // 500 ms at 44100 Hz: the last 22050 samples fall linearly to zero.
    const int64_t total = 44100, fade = 22050, start = total - fade;
    std::vector<int16_t> samples(static_cast<size_t>(total), 10000);
    // Two pieces, split inside the fade, must give what one piece gives.
    ApplyFadeOut16(samples.data(), 1, 30000, 0, start, fade);
    ApplyFadeOut16(samples.data() + 30000, 1, total - 30000, 30000, start, fade);
    EXPECT_EQ(samples[start - 1], 10000);
    EXPECT_EQ(samples[start], 10000);
    EXPECT_EQ(samples[start + fade / 2], 5000);
    EXPECT_EQ(samples[total - 1], static_cast<int16_t>(10000 * (4096 - (fade - 1) * 4096 / fade) / 4096));
    for (int64_t i = start + 1; i < total; ++i)
        ASSERT_LE(samples[i], samples[i - 1]) << i;
}

TEST(DataReaderAudio, FadeInScalesFromSilence) {
    std::vector<int16_t> samples(200, -8000); // stereo, 100 frames
    ApplyFadeIn16(samples.data(), 2, 100, 0, 80);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[2 * 40], static_cast<int16_t>(-8000 * (40 * 4096 / 80) / 4096));
    EXPECT_EQ(samples[2 * 40 + 1], samples[2 * 40]);
    EXPECT_EQ(samples[2 * 80], -8000); // past the fade: untouched
    EXPECT_EQ(samples[2 * 99 + 1], -8000);
}

} // namespace
} // namespace korvane
