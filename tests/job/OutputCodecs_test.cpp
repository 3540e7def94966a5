// The pieces of AVI and WAVE outputs: rate/scale, the four-character code table,
// wave format records, and the key-frame and copy-frame rules of the video encoder.
#include "job/outputs/ACMEncoder.h"
#include "job/outputs/VFWVideoEncoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// Tests the helpers behind AVI and WAVE output: turning a frame rate into integer rate and scale,
// finding video codecs by four-character code, building and parsing wave format records, and PCM
// conversion in TACMEncoder. EncodeSeries runs a TVFWVideoEncoder over a series of 32x32 pictures.
// It records the size and key flag of every output sample, including any sent by Finish, so the
// key-frame and copy-frame tests can check each picture's result.
TEST(OutputCodecs, RateScaleOfCommonRates) {
    struct Case {
        double fps;
        uint32_t rate, scale;
    };
    // 12.5 is expected as 125000/10000 rather than 25/2, so the pair is not reduced to lowest
    // terms.
    const Case cases[] = {
        {30000.0 / 1001, 30000, 1001}, {25, 25, 1},           {24000.0 / 1001, 24000, 1001},
        {60000.0 / 1001, 60000, 1001}, {12.5, 125000, 10000}, {30, 30, 1},
    };
    for (const Case& c : cases) {
        uint32_t rate = 0, scale = 0;
        VideoRateScale(c.fps, rate, scale);
        EXPECT_EQ(rate, c.rate) << c.fps;
        EXPECT_EQ(scale, c.scale) << c.fps;
    }
}

TEST(OutputCodecs, FourCCTableKnowsTheCommonCodesInAnyCase) {
    uint32_t code = 0;
    // Lower-case text is accepted, while FourCCToText gives back upper case.
    ASSERT_TRUE(FourCCFromText("mjpg", code));
    const TVideoCodecEntry* mjpg = FindVideoCodec(code);
    ASSERT_NE(mjpg, nullptr);
    EXPECT_STREQ(mjpg->Encoder, "mjpeg");
    EXPECT_EQ(FourCCToText(mjpg->FourCC), "MJPG");
    for (const char* text : {"HFYU", "FFV1", "DIVX", "XVID", "DIB "}) {
        ASSERT_TRUE(FourCCFromText(text, code));
        const TVideoCodecEntry* e = FindVideoCodec(code);
        ASSERT_NE(e, nullptr) << text;
        EXPECT_TRUE(VideoCodecAvailable(*e)) << text;
    }
    // Code 0 has an entry of its own whose encoder name is empty.
    EXPECT_EQ(FindVideoCodec(0)->Encoder[0], '\0'); // 0 is uncompressed
    ASSERT_TRUE(FourCCFromText("ABCD", code));
    EXPECT_EQ(FindVideoCodec(code), nullptr);
    // Text of five characters is refused.
    EXPECT_FALSE(FourCCFromText("MJPEG", code));
    // Building an encoder for a code with no table entry throws EVFWVideoEncoderError.
    EXPECT_THROW(TVFWVideoEncoder(64, 48, TVFWVideoEncoder_CodecInfo{code, 0, 0, 0, {}}, 25),
                 EVFWVideoEncoderError);
}

TEST(OutputCodecs, WaveFormatRecordsRoundTripAndBadOnesAreRefused) {
    TWaveFormatRecord f;
    std::string problem;
    // The text form is format:rate:channels:bits; 8-bit mono at 22050 gives 22050 bytes per
    // second.
    ASSERT_TRUE(WaveFormatFromText("pcm:22050:1:8", f, problem)) << problem;
    const TWaveFormatRecord back = ParseWaveFormatRecord(f.Bytes());
    EXPECT_EQ(back.FormatTag, WaveFormatTag_PCM);
    EXPECT_EQ(back.SamplesPerSec, 22050u);
    EXPECT_EQ(back.Channels, 1);
    EXPECT_EQ(back.BitsPerSample, 8);
    EXPECT_EQ(back.AvgBytesPerSec, 22050u);
    EXPECT_EQ(f.Bytes().size(), 18u);
    // For mp3 the number is kbit/s: 128000 / 8 = 16000 bytes per second.
    ASSERT_TRUE(WaveFormatFromText("mp3:128", f, problem)) << problem;
    EXPECT_EQ(ParseWaveFormatRecord(f.Bytes()).AvgBytesPerSec, 16000u);

    // Refused: three channels, a rate of 100, an mp3 rate of 999, a missing rate, an unknown
    // format and 24-bit samples.
    for (const char* text : {"pcm:22050:3:16", "pcm:100:2:16", "mp3:999", "mp3", "flac", "pcm:44100:2:24"})
        EXPECT_FALSE(WaveFormatFromText(text, f, problem)) << text;

    // The good record is a parsed and re-serialised default, so each bad variant below changes one
    // byte of a record the parser accepts.
    const std::vector<uint8_t> good = ParseWaveFormatRecord(TWaveFormatRecord{}.Bytes()).Bytes();
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back({1, 0, 2, 0}); // short
    auto v = good;
    v[16] = 40; // extra size past the end
    bad.push_back(v);
    v = good;
    v[0] = 0x11; // an ADPCM tag: no encoder here
    bad.push_back(v);
    v = good;
    v[12] = 3; // block align disagrees with channels and bits
    bad.push_back(v);
    v = good;
    v[2] = 0; // no channels
    bad.push_back(v);
    for (const auto& b : bad)
        EXPECT_THROW(ParseWaveFormatRecord(b), EACMEncoderError);
}

struct Sample {
    int32_t size;
    bool key;
};

// The pixel values include i * 9, so each picture differs from the one before; 96 bytes per row is
// 32 pixels of 3 bytes.
std::vector<Sample> EncodeSeries(uint32_t handler, int32_t keyRate, const std::vector<uint32_t>& flags) {
    TVFWVideoEncoder encoder(32, 32, TVFWVideoEncoder_CodecInfo{handler, keyRate, 0, 0, {}}, 25);
    std::vector<Sample> out;
    TDIB picture(32, 32);
    for (size_t i = 0; i < flags.size(); ++i) {
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 96; ++x)
                picture.ScanLine(y)[x] = static_cast<uint8_t>(x * 2 + y + i * 9);
        encoder.EncodePicture(picture, flags[i], [&](const uint8_t*, int32_t size, bool key) {
            out.push_back({size, key});
        });
    }
    encoder.Finish([&](const uint8_t*, int32_t size, bool key) { out.push_back({size, key}); });
    return out;
}

// With a key rate of 5 the countdown gives keys at 0 and 5, the forced key at 7 restarts it, and
// the next key comes 5 pictures later at 12.
TEST(OutputCodecs, KeyFramesFollowTheCountdownAndForcedOnesRestartIt) {
    uint32_t divx = 0;
    ASSERT_TRUE(FourCCFromText("DIVX", divx));
    std::vector<uint32_t> flags(14, 0);
    flags[7] = VFWFrame_Key;
    const std::vector<Sample> s = EncodeSeries(divx, 5, flags);
    ASSERT_EQ(s.size(), 14u);
    std::vector<int> keys;
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i].key) keys.push_back(static_cast<int>(i));
    EXPECT_EQ(keys, (std::vector<int>{0, 5, 7, 12}));
}

// Key rate 0 makes every picture a key, except the copy at 3, which comes out as an empty non-key
// sample. Both the DIVX and the uncompressed handler must behave the same.
TEST(OutputCodecs, KeyRateZeroMakesEveryPictureKeyAndCopyFramesAreEmpty) {
    uint32_t divx = 0;
    ASSERT_TRUE(FourCCFromText("DIVX", divx));
    std::vector<uint32_t> flags(6, 0);
    flags[0] = VFWFrame_Copy; // the first picture is never a copy
    flags[3] = VFWFrame_Copy;
    flags[4] = VFWFrame_Copy | VFWFrame_Key; // a forced key frame is never a copy
    for (uint32_t handler : {divx, 0u}) {
        const std::vector<Sample> s = EncodeSeries(handler, 0, flags);
        ASSERT_EQ(s.size(), 6u);
        for (size_t i = 0; i < s.size(); ++i) {
            if (i == 3) {
                EXPECT_EQ(s[i].size, 0) << handler;
                EXPECT_FALSE(s[i].key);
            } else {
                EXPECT_GT(s[i].size, 0) << handler << " picture " << i;
                EXPECT_TRUE(s[i].key) << handler << " picture " << i;
            }
        }
    }
    // Uncompressed pictures are the bitmap's rows, bottom row first.
    EXPECT_EQ(EncodeSeries(0, 0, {0})[0].size, 32 * 32 * 3);
}

// Stereo 16-bit samples at 44100 Hz go to 8-bit mono at 22050 Hz; Write is given a count of
// frames, not bytes.
TEST(OutputCodecs, PCMConversionChangesRateChannelsAndSampleSize) {
    TPCMFormat source;
    source.Channels = 2;
    source.SamplesPerSec = 44100;
    source.BitsPerSample = 16;
    TWaveFormatRecord destination;
    std::string problem;
    ASSERT_TRUE(WaveFormatFromText("pcm:22050:1:8", destination, problem));
    TACMEncoder encoder(source, destination);
    std::vector<int16_t> samples(2 * 44100, 16384); // one second at half scale
    std::vector<uint8_t> out;
    int64_t frames = 0;
    const TACMEncoder::TOutput collect = [&](const uint8_t* data, int32_t size, int64_t count) {
        out.insert(out.end(), data, data + size);
        frames += count;
    };
    encoder.Write(reinterpret_cast<const uint8_t*>(samples.data()), 44100, collect);
    encoder.Finish(collect);
    EXPECT_NEAR(static_cast<double>(frames), 22050, 64);
    // Each 8-bit mono frame is one byte, so the byte count must equal the frame count.
    EXPECT_EQ(static_cast<int64_t>(out.size()), frames);
    // Past the resampler's start, half scale is 128 + 64 in unsigned 8-bit.
    ASSERT_GT(out.size(), 11000u);
    // 16384 is half of full 16-bit scale, so the unsigned 8-bit value is about 128 + 64 = 192;
    // index 11000 lies near the half-second mark.
    EXPECT_NEAR(out[11000], 192, 1);
}

} // namespace
} // namespace korvane
