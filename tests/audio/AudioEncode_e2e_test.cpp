// End-to-end: encode generated PCM through the library front, decode the result
// with ffmpeg and check it with ffprobe and our own frame walk.
#include "AudioTestSupport.h"

#include "audio/AudioEncodeFront.h"
#include "base/MPEGError.h"
#include "sources/WaveReader.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace korvane {
namespace {

using namespace test;

std::map<std::string, std::string> ProbeKeys(const std::string& path) {
    const std::string text = Probe(path, {"-show_entries",
                                          "stream=codec_name,sample_rate,channels,bit_rate:format=duration", "-of",
                                          "default=noprint_wrappers=1"});
    std::map<std::string, std::string> keys;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

struct TCase {
    int layer;
    int32_t rate;
    const char* mode;
    int kbps;
    bool crc;
    int32_t inputRate; // 0: same as rate
};

std::ostream& operator<<(std::ostream& os, const TCase& c) {
    return os << "L" << c.layer << "_" << c.rate << "_" << c.mode << "_" << c.kbps << (c.crc ? "_crc" : "")
              << (c.inputRate ? "_from" + std::to_string(c.inputRate) : "");
}

class AudioEncodeCases : public ::testing::TestWithParam<TCase> {};

TEST_P(AudioEncodeCases, DecodesCleanlyWithTheRightStreamLayout) {
    const TCase c = GetParam();
    ScratchDir dir;
    const int channels = std::string(c.mode) == "mono" ? 1 : 2;
    const int32_t inRate = c.inputRate ? c.inputRate : c.rate;
    const TPcm pcm = MusicSignal(inRate, channels, 1.3);
    WriteFileBytes(dir.File("in.wav"), WaveBytes(pcm));

    TAudioEncodeOptions o;
    o.Layer = c.layer;
    o.BitRateKbps = c.kbps;
    o.Mode = c.mode;
    o.OutputRate = c.rate;
    o.Crc = c.crc;
    o.Copyright = c.crc; // vary the flags along with the CRC
    o.Original = !c.crc;
    o.Emphasis = c.crc ? 1 : 0;
    const std::string out = dir.File(c.layer == 1 ? "out.mp1" : "out.mp2");
    const TAudioEncodeResult r = EncodeWaveFileToAudioStream(dir.File("in.wav"), out, o);

    const int spf = c.layer == 1 ? 384 : 1152;
    const int64_t outSamples = (pcm.Frames() * c.rate + inRate - 1) / inRate;
    const int64_t expectedFrames = (outSamples + spf - 1) / spf;
    EXPECT_EQ(r.OutputFrames, expectedFrames);

    // Our own walk: every frame where the previous one ended, with the header we asked for.
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    bool contiguous = false;
    const auto frames = ParseFrames(bytes, &contiguous);
    EXPECT_TRUE(contiguous);
    ASSERT_EQ(static_cast<int64_t>(frames.size()), expectedFrames);
    const int modeCode = ParseAudioChannelMode(c.mode);
    for (const auto& f : frames) {
        ASSERT_EQ(f.layer, c.layer);
        ASSERT_EQ(f.protection, c.crc);
        ASSERT_EQ(f.copyright, o.Copyright);
        ASSERT_EQ(f.original, o.Original);
        ASSERT_EQ(f.emphasis, o.Emphasis);
        if (modeCode == amJointStereo) {
            ASSERT_TRUE(f.mode == 0 || f.mode == 1);
            if (f.mode == 0) {
                ASSERT_EQ(f.modeExtension, 0);
            }
        } else {
            ASSERT_EQ(f.mode, modeCode);
            ASSERT_EQ(f.modeExtension, 0);
        }
    }

    std::string errors;
    const std::vector<int16_t> decoded = DecodeAudio(out, &errors);
    EXPECT_EQ(errors, "");
    ASSERT_FALSE(decoded.empty());
    EXPECT_EQ(static_cast<int64_t>(decoded.size()), expectedFrames * spf * channels);

    const auto keys = ProbeKeys(out);
    EXPECT_EQ(keys.at("codec_name"), c.layer == 1 ? "mp1" : "mp2");
    EXPECT_EQ(keys.at("sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(keys.at("channels"), std::to_string(channels));
    EXPECT_EQ(keys.at("bit_rate"), std::to_string(c.kbps * 1000));
    const double inputSeconds = static_cast<double>(pcm.Frames()) / inRate;
    EXPECT_NEAR(std::stod(keys.at("duration")), inputSeconds, static_cast<double>(spf) / c.rate);

    // The decoded audio is the input: a loose floor that any working coder passes
    // at these rates and a broken filter bank, quantiser or bit layout does not.
    if (!c.inputRate && c.kbps / channels >= 64) {
        const double snr = BestSnr(pcm.samples, decoded, channels);
        EXPECT_GT(snr, 8.0) << c;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AudioEncodeCases,
    ::testing::Values(TCase{2, 44100, "stereo", 224, false, 0}, TCase{2, 48000, "joint", 128, true, 0},
                      TCase{2, 32000, "dual", 192, false, 0}, TCase{2, 44100, "mono", 64, true, 0},
                      TCase{2, 48000, "mono", 32, false, 0}, TCase{2, 32000, "mono", 32, true, 0},
                      TCase{2, 44100, "stereo", 384, true, 0}, TCase{2, 44100, "joint", 96, false, 0},
                      TCase{1, 44100, "stereo", 384, false, 0}, TCase{1, 48000, "joint", 256, true, 0},
                      TCase{1, 32000, "mono", 96, false, 0}, TCase{1, 44100, "dual", 448, true, 0},
                      TCase{2, 48000, "stereo", 192, false, 44100}, TCase{2, 44100, "mono", 96, false, 22050}),
    [](const ::testing::TestParamInfo<TCase>& info) {
        std::ostringstream os;
        os << info.param;
        return os.str();
    });

} // namespace
} // namespace korvane
