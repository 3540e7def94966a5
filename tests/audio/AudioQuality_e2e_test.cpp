// Quality of Layer II output against the input on generated music-like and
// speech-like signals, side by side with the twolame encoder at the same settings.
#include "AudioTestSupport.h"

#include "audio/AudioEncodeFront.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace korvane {
namespace {

using namespace test;

struct TQualityCase {
    const char* signal; // "music" or "speech"
    const char* mode;
    int kbps;
    double floorDb; // a working coder stays above this at these settings
};

class AudioQuality : public ::testing::TestWithParam<TQualityCase> {};

double TwolameSnr(const ScratchDir& dir, const TPcm& pcm, const TQualityCase& c, const char* model) {
    const std::string out = dir.File(std::string("twolame_") + model + ".mp2");
    const char mode[2] = {c.mode[0], 0};
    const CommandResult r = Run({"twolame", "--quiet", "-d", "-b", std::to_string(c.kbps), "-m", mode, "-P", model,
                                 dir.File("in.wav"), out});
    if (r.exitCode != 0) return -1000;
    const std::vector<int16_t> decoded = DecodeAudio(out);
    return decoded.empty() ? -1000 : BestSnr(pcm.samples, decoded, pcm.channels);
}

TEST_P(AudioQuality, Layer2SnrAgainstInputAndTwolame) {
    const TQualityCase c = GetParam();
    ScratchDir dir;
    const TPcm pcm = std::string(c.signal) == "music" ? MusicSignal(44100, 2, 4.0) : SpeechSignal(44100, 2, 4.0);
    WriteFileBytes(dir.File("in.wav"), WaveBytes(pcm));

    TAudioEncodeOptions o;
    o.Layer = 2;
    o.BitRateKbps = c.kbps;
    o.Mode = c.mode;
    const std::string out = dir.File("ours.mp2");
    EncodeWaveFileToAudioStream(dir.File("in.wav"), out, o);
    std::string errors;
    const std::vector<int16_t> decoded = DecodeAudio(out, &errors);
    ASSERT_EQ(errors, "");
    int delay = -1;
    const double ours = BestSnr(pcm.samples, decoded, 2, 1600, &delay);
    // Analysis and synthesis filter banks together delay the signal by 481 samples.
    EXPECT_EQ(delay, 481);
    EXPECT_GT(ours, c.floorDb);

    const double peerModel2 = TwolameSnr(dir, pcm, c, "2");
    const double peerDefault = TwolameSnr(dir, pcm, c, "3");
    std::printf("[quality] %s %s %d kbit/s: korvane %.2f dB, twolame -P 2 %.2f dB, twolame default %.2f dB\n",
                c.signal, c.mode, c.kbps, ours, peerModel2, peerDefault);
    // Same psychoacoustic model family as twolame -P 2: no worse than it by more than 1 dB.
    EXPECT_GE(ours, peerModel2 - 1.0);
    RecordProperty("korvane_snr_db", std::to_string(ours));
    RecordProperty("twolame_p2_snr_db", std::to_string(peerModel2));
    RecordProperty("twolame_default_snr_db", std::to_string(peerDefault));
}

INSTANTIATE_TEST_SUITE_P(Table, AudioQuality,
                         ::testing::Values(TQualityCase{"music", "stereo", 224, 28.0},
                                           TQualityCase{"music", "joint", 128, 24.0},
                                           TQualityCase{"speech", "stereo", 192, 18.0},
                                           TQualityCase{"speech", "joint", 128, 12.0}),
                         [](const ::testing::TestParamInfo<TQualityCase>& info) {
                             return std::string(info.param.signal) + "_" + info.param.mode + "_" +
                                    std::to_string(info.param.kbps);
                         });

} // namespace
} // namespace korvane
