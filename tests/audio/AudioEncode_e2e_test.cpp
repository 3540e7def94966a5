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

    // The decoded audio is the input: a floor (measured 29-35 dB) that a working coder passes
    // at these rates and a broken filter bank, quantiser or bit layout does not.
    if (!c.inputRate && c.kbps / channels >= 64) {
        const double snr = BestSnr(pcm.samples, decoded, channels);
        std::printf("[snr] %s %.2f dB\n", ::testing::PrintToString(c).c_str(), snr);
        EXPECT_GT(snr, 24.0) << c;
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

// The reference parser sees 731- and 732-byte frames in the ratio 4:3 at
// 44.1 kHz and 224 kbit/s, and plain 672-byte frames at 48 kHz.
TEST(AudioEncodeFrames, PacketSizesSeenByTheReferenceParser) {
    struct {
        int32_t rate;
        int small, large, expectLarge;
    } cases[] = {{44100, 731, 732, 9}, {48000, 672, 672, 0}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const TPcm pcm = MusicSignal(c.rate, 2, 21 * 1152.0 / c.rate);
        TLargeFileStream out(dir.File("f.mp2"), 0, fmCreate);
        EXPECT_EQ(EncodePcm16ToStream(out, AudioConfig(2, c.rate, amStereo, 224), pcm.samples.data(), pcm.Frames(), 2,
                                      c.rate),
                  21);
        const std::string sizes =
            Probe(dir.File("f.mp2"), {"-show_entries", "packet=size", "-of", "default=noprint_wrappers=1:nokey=1"});
        std::istringstream in(sizes);
        int count = 0, large = 0;
        for (int size; in >> size;) {
            ++count;
            EXPECT_TRUE(size == c.small || size == c.large) << size;
            large += size == c.large && c.large != c.small;
        }
        EXPECT_EQ(count, 21);
        EXPECT_EQ(large, c.expectLarge);
    }
}

// The CRC check of the reference decoder is live: a flipped allocation bit in a
// protected frame is reported, so the clean runs above mean our CRCs are right.
TEST(AudioEncodeFrames, CorruptedProtectedFrameIsReported) {
    for (int layer : {1, 2}) {
        ScratchDir dir;
        const TPcm pcm = MusicSignal(44100, 2, 0.5);
        WriteFileBytes(dir.File("in.wav"), WaveBytes(pcm));
        TAudioEncodeOptions o;
        o.Layer = layer;
        o.Crc = true;
        const std::string out = dir.File(layer == 1 ? "crc.mp1" : "crc.mp2");
        std::vector<int64_t> progress;
        const auto r = EncodeWaveFileToAudioStream(dir.File("in.wav"), out, o,
                                                   [&](int64_t frames) { progress.push_back(frames); });
        // One progress report per frame, counting up.
        ASSERT_EQ(static_cast<int64_t>(progress.size()), r.OutputFrames);
        for (size_t i = 0; i < progress.size(); ++i) ASSERT_EQ(progress[i], static_cast<int64_t>(i + 1));
        std::string errors;
        EXPECT_FALSE(DecodeAudio(out, &errors).empty());
        EXPECT_EQ(errors, "");
        std::vector<uint8_t> bytes = ReadFileBytes(out);
        bytes[6] ^= 0x80; // first allocation field after the header and the CRC word
        const std::string bad = dir.File(layer == 1 ? "bad.mp1" : "bad.mp2");
        WriteFileBytes(bad, bytes);
        DecodeAudio(bad, &errors);
        EXPECT_NE(errors.find("CRC"), std::string::npos) << errors;
    }
}

// No samples at all still make one frame of silence that decodes.
TEST(AudioEncodeFrames, EmptyEncodeIsOneSilentFrame) {
    for (int layer : {1, 2}) {
        ScratchDir dir;
        const TMPEGAudioEncoderConfig cfg = AudioConfig(layer, 48000, amJointStereo, layer == 1 ? 256 : 192);
        const std::string path = dir.File(layer == 1 ? "empty.mp1" : "empty.mp2");
        {
            TLargeFileStream out(path, 0, fmCreate);
            EXPECT_EQ(EncodePcm16ToStream(out, cfg, nullptr, 0, 2, 48000), 1);
        }
        bool ok = false;
        const auto frames = ParseFrames(ReadFileBytes(path), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].layer, layer);
        // ffmpeg's demuxer refuses a file of a single frame (it checks for a
        // second one), so the decoder gets two such encodes back to back.
        std::vector<uint8_t> twice = ReadFileBytes(path);
        twice.insert(twice.end(), twice.begin(), twice.end());
        const std::string twoPath = dir.File(layer == 1 ? "two.mp1" : "two.mp2");
        WriteFileBytes(twoPath, twice);
        std::string errors;
        const std::vector<int16_t> decoded = DecodeAudio(twoPath, &errors);
        EXPECT_EQ(errors, "");
        ASSERT_EQ(decoded.size(), static_cast<size_t>(2 * (layer == 1 ? 384 : 1152) * 2));
        for (int16_t v : decoded) ASSERT_EQ(v, 0);
    }
}

} // namespace
} // namespace korvane
