// WAVE files written by ffmpeg, read through the "WAVE" source: the samples we
// deliver equal what ffmpeg decodes from the same file, and random reads give the
// same samples as a sequential pass.
#include "RiffBuilder.h"
#include "WaveSourceSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvane {
namespace {

struct TCodecCase {
    const char* name;
    std::vector<std::string> encode; // ffmpeg output options
    int channels;
    const char* reference;                 // ffmpeg raw format of the expected samples
    int bits;                              // bits per sample we deliver
    bool exactLength;                      // false: the length is estimated from the byte rate
    std::vector<std::string> decoder = {}; // ffmpeg input options: the decoder set-up we use
    // AAC's noise substitution draws from a generator that runs on from frame to
    // frame, so a restarted decode differs there: random reads are compared by SNR.
    bool restartExact = true;
    bool adts = false; // ffmpeg writes ADTS frames, which the test wraps in a WAVE file
};

// A two-channel test signal of 1.3 s with different tones per channel.
std::string MakeWave(const test::ScratchDir& dir, const TCodecCase& c) {
    const std::string path = dir.File(std::string(c.name) + ".wav");
    const std::string expr = c.channels == 1 ? "0.7*sin(440*2*PI*t)"
                             : c.channels == 2
                                 ? "0.7*sin(440*2*PI*t)|0.5*sin(1250*2*PI*t)"
                                 : "0.7*sin(440*2*PI*t)|0.5*sin(1250*2*PI*t)|0.3*sin(97*2*PI*t)";
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-y",       "-f",
                                     "lavfi",  "-i",       "aevalsrc=" + expr + ":s=44100:d=1.3"};
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    argv.push_back(c.adts ? path + ".aac" : path);
    const auto r = test::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    if (c.adts) // tag 0xFF without extra bytes: ADTS frames, found by the parser
        test::WriteFileBytes(path, test::Riff({{"fmt ", test::FmtBody(0xFF, 2, 44100, 16000, 1, 0)},
                                               {"data", test::ReadFileBytes(path + ".aac")}}));
    return path;
}

std::vector<uint8_t> FfmpegDecode(const std::string& path, const TCodecCase& c) {
    const std::string format = c.reference;
    const std::string out = path + "." + format;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), c.decoder.begin(), c.decoder.end());
    argv.insert(argv.end(), {"-i", path, "-f", format, "-c:a", "pcm_" + format, out});
    const auto r = test::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return test::ReadFileBytes(out);
}

// The least signal-to-difference ratio (dB) of a restarted AAC read against the
// sequential pass: the difference is confined to noise-substituted bands.
constexpr double kRestartSnr = 30.0;

const std::vector<TCodecCase> kCases = {
    {"u8", {"-c:a", "pcm_u8", "-ac", "2"}, 2, "u8", 8, true},
    {"s16", {"-c:a", "pcm_s16le"}, 2, "s16le", 16, true},
    {"s24", {"-c:a", "pcm_s24le"}, 2, "s24le", 24, true},
    {"s32", {"-c:a", "pcm_s32le"}, 2, "s32le", 32, true},
    {"float", {"-c:a", "pcm_f32le"}, 2, "s32le", 32, true},
    {"extensible-3ch", {"-c:a", "pcm_s16le"}, 3, "s16le", 16, true},
    {"ima-adpcm", {"-c:a", "adpcm_ima_wav"}, 2, "s16le", 16, true},
    {"ms-adpcm", {"-c:a", "adpcm_ms"}, 2, "s16le", 16, true},
    {"mu-law", {"-c:a", "pcm_mulaw"}, 2, "s16le", 16, true},
    {"a-law", {"-c:a", "pcm_alaw"}, 1, "s16le", 16, true},
    {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 2, "s16le", 16, false},
    {"mp2", {"-c:a", "mp2", "-b:a", "192k"}, 2, "s16le", 16, false, {"-c:a", "mp2float"}},
    {"ac3", {"-c:a", "ac3", "-b:a", "192k"}, 2, "s16le", 16, false, {"-cons_noisegen", "1"}},
    {"aac-adts", {"-c:a", "aac", "-b:a", "128k", "-f", "adts"}, 2, "s16le", 16, false, {}, false, true},
};

// Each file is made once and read by both tests.
class WaveSourceFfmpeg : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::ScratchDir>();
        for (const auto& c : kCases)
            paths_.push_back(MakeWave(*dir_, c));
    }
    static void TearDownTestSuite() {
        dir_.reset();
        paths_.clear();
    }
    static std::unique_ptr<test::ScratchDir> dir_;
    static std::vector<std::string> paths_;
};
std::unique_ptr<test::ScratchDir> WaveSourceFfmpeg::dir_;
std::vector<std::string> WaveSourceFfmpeg::paths_;

TEST_F(WaveSourceFfmpeg, SamplesEqualFfmpegsDecode) {
    for (size_t i = 0; i < kCases.size(); ++i) {
        const TCodecCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        const std::string& path = paths_[i];
        const auto expected = FfmpegDecode(path, c);
        ASSERT_FALSE(expected.empty());
        test::TWaveSourceFile file(path);
        ASSERT_TRUE(file.Opened());
        EXPECT_EQ(file.Info().Channels, c.channels);
        EXPECT_EQ(file.Info().BitsPerSample, c.bits);
        EXPECT_EQ(file.Info().BlockAlign, c.channels * c.bits / 8);
        EXPECT_EQ(file.Info().Rate, 44100);
        EXPECT_EQ(file.Info().Scale, 1);
        const size_t align = static_cast<size_t>(file.Info().BlockAlign);
        const int64_t expectedFrames = static_cast<int64_t>(expected.size() / align);
        const auto got = file.ReadAll(4000);
        if (c.exactLength) {
            EXPECT_EQ(file.Count(), expectedFrames);
            EXPECT_EQ(got.size(), expected.size());
        } else {
            // Byte-stream formats report a length estimated from the byte rate.
            EXPECT_LE(std::llabs(file.Count() - expectedFrames), 1152)
                << file.Count() << " vs " << expectedFrames;
        }
        const size_t common = std::min(got.size(), expected.size());
        ASSERT_GT(common, 44100 * align);
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + common, expected.begin()));
    }
}

TEST_F(WaveSourceFfmpeg, RandomReadsEqualSequentialReads) {
    for (size_t i = 0; i < kCases.size(); ++i) {
        SCOPED_TRACE(kCases[i].name);
        const std::string& path = paths_[i];
        test::TWaveSourceFile sequential(path);
        ASSERT_TRUE(sequential.Opened());
        const auto all = sequential.ReadAll(1000);
        const size_t align = static_cast<size_t>(sequential.Info().BlockAlign);
        const int64_t frames = static_cast<int64_t>(all.size() / align);
        ASSERT_GT(frames, 50000);
        test::TWaveSourceFile file(path);
        double worstSnr = 1000;
        // Near the end first, then back to 0, then jumps both ways.
        const int64_t starts[] = {frames - 3000, 0, 30000, 12345, frames - 100, 777, 44100 / 2 + 3, 1};
        for (int64_t s : starts) {
            int32_t status = 0;
            const auto part = file.Read(s, 2500, &status);
            EXPECT_EQ(status, ZR_OK) << s;
            const size_t n = std::min<size_t>(2500, static_cast<size_t>(frames - s)) * align;
            ASSERT_EQ(part.size(), n) << s;
            if (kCases[i].restartExact) {
                EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + s * align)) << s;
            } else {
                const auto* a = reinterpret_cast<const int16_t*>(part.data());
                const auto* b = reinterpret_cast<const int16_t*>(all.data() + s * align);
                double signal = 0, noise = 0;
                for (size_t k = 0; k < part.size() / 2; ++k) {
                    signal += double(b[k]) * b[k];
                    noise += double(a[k] - b[k]) * (a[k] - b[k]);
                }
                const double snr = 10 * std::log10((signal + 1) / (noise + 1));
                EXPECT_GT(snr, kRestartSnr) << s;
                worstSnr = std::min(worstSnr, snr);
            }
        }
        if (!kCases[i].restartExact)
            std::printf("%s: worst SNR of a restarted read %.1f dB\n", kCases[i].name, worstSnr);
    }
}

// Plain (not extensible) IEEE float WAVE files of 32 and 64 bits, with values past
// full scale: the 32-bit integers we deliver equal ffmpeg's conversion.
TEST(WaveSourceFloat, PlainFloatFilesEqualFfmpegsConversion) {
    test::ScratchDir dir;
    for (int bytes : {4, 8}) {
        SCOPED_TRACE(bytes);
        const int frames = 3000;
        std::vector<uint8_t> data;
        for (int i = 0; i < frames * 2; ++i) {
            const double v = 1.3 * std::sin(i * 0.0123) + (i % 7 == 0 ? 0.25 : 0.0);
            uint8_t raw[8];
            if (bytes == 4) {
                const float f = static_cast<float>(v);
                std::memcpy(raw, &f, 4);
            } else {
                std::memcpy(raw, &v, 8);
            }
            data.insert(data.end(), raw, raw + bytes);
        }
        const uint16_t align = static_cast<uint16_t>(2 * bytes);
        const std::string path = dir.File("float" + std::to_string(bytes) + ".wav");
        test::WriteFileBytes(
            path, test::Riff({{"fmt ", test::FmtBody(3, 2, 22050, 22050u * align, align, 8 * bytes)},
                              {"data", data}}));
        TCodecCase reference{"float", {}, 2, "s32le", 32, true};
        const auto expected = FfmpegDecode(path, reference);
        test::TWaveSourceFile file(path);
        ASSERT_TRUE(file.Opened());
        EXPECT_EQ(file.Info().BitsPerSample, 32);
        EXPECT_EQ(file.Count(), frames);
        EXPECT_EQ(file.ReadAll(1000), expected);
    }
}

// A block the decoder rejects (an IMA ADPCM step index out of range) leaves
// silence in its place; the blocks after it keep their positions and samples.
TEST(WaveSourceDamage, RejectedBlockBecomesSilenceInPlace) {
    test::ScratchDir dir;
    const TCodecCase c{"ima-mono", {"-c:a", "adpcm_ima_wav"}, 1, "s16le", 16, true};
    const std::string good = MakeWave(dir, c);
    const auto expected = FfmpegDecode(good, c);
    auto bytes = test::ReadFileBytes(good);
    const uint16_t align = static_cast<uint16_t>(bytes[32] | bytes[33] << 8);
    const int64_t samplesPerBlock = (align - 4) * 2 + 1;
    size_t data = 12;
    while (data + 8 <= bytes.size() && std::memcmp(&bytes[data], "data", 4) != 0)
        data += 8 + (bytes[data + 4] | bytes[data + 5] << 8 | bytes[data + 6] << 16 |
                     size_t(bytes[data + 7]) << 24);
    ASSERT_LT(data + 8 + 4 * align, bytes.size());
    // Block 3, then also the first block (the one the decoder is first set up with).
    for (int damaged : {3, 0}) {
        SCOPED_TRACE(damaged);
        bytes[data + 8 + damaged * align + 2] = 0xFF; // the block's step index
        const std::string bad = dir.File("damaged.wav");
        test::WriteFileBytes(bad, bytes);

        test::TWaveSourceFile file(bad);
        ASSERT_TRUE(file.Opened());
        const auto got = file.ReadAll(3000);
        ASSERT_EQ(got.size(), expected.size());
        const size_t blockBytes = static_cast<size_t>(samplesPerBlock * 2);
        for (size_t k = 0; k < got.size(); k += blockBytes) {
            const size_t end = std::min(got.size(), k + blockBytes);
            const bool silent = k == 3 * blockBytes || (damaged == 0 && k == 0);
            auto zero = [](uint8_t v) { return v == 0; };
            if (silent) {
                EXPECT_TRUE(std::all_of(got.begin() + k, got.begin() + end, zero)) << k;
                EXPECT_FALSE(std::all_of(expected.begin() + k, expected.begin() + end, zero)) << k;
            } else {
                EXPECT_TRUE(std::equal(got.begin() + k, got.begin() + end, expected.begin() + k)) << k;
            }
        }
    }
}

} // namespace
} // namespace korvane
