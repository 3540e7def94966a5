// The encoder front: settings validation, PCM conversion, rate conversion,
// framing and padding, and the end of an encode.
#include "AudioTestSupport.h"

#include "audio/AudioEncodeFront.h"
#include "audio/MPEGAudioEncoder.h"
#include "sources/WaveReader.h"

#include <gtest/gtest.h>

#include <map>

namespace korvane {
namespace {

using test::AudioConfig;
using test::ParseFrames;

// Copies the whole stream, GetSize() bytes from Memory(), so ParseFrames can walk it.
std::vector<uint8_t> Bytes(TLargeMemoryStream& m) {
    return std::vector<uint8_t>(m.Memory(), m.Memory() + m.GetSize());
}

// Feeds frames sample frames of digital silence.
void EncodeSilence(TMPEGAudioEncoder& e, int64_t frames) {
    // A psfSilence block needs only a frame count, so no Data is set.
    TPCMBlock silence;
    silence.SampleFormat = psfSilence;
    silence.Frames = frames;
    e.EncodeSamples(silence);
}

// Each row goes straight into the constructor: a throw yields its Code and text, and no throw
// leaves code 0. Rows with several bad settings show the order of checks. At 22050 Hz a bad mode
// and bit rate still report the rate code. A bad mode is reported before the bit rate, and stream
// type 2 at 32000 reports the bit rate before the layer refusal. Allowed bit rates depend on the
// mode: 32000 and 80000 pass with mode 3 but not mode 0, 224000 the other way round, and 224500
// never.
TEST(MPEGAudioEncoder, ValidationOrderAndCodes) {
    struct {
        uint8_t streamType;
        int32_t rate, mode, bitRate;
        uint32_t code; // 0: accepted
    } cases[] = {
        {1, 22050, 0, 224000, 0xD061202F}, {1, 22050, 9, 7, 0xD061202F},   {1, 44100, 4, 224000, 0xD061202E},
        {1, 44100, -1, 224000, 0xD061202E}, {1, 44100, 0, 32000, 0xD061202D}, {1, 44100, 3, 32000, 0},
        {1, 44100, 0, 80000, 0xD061202D},  {1, 44100, 3, 80000, 0},        {1, 44100, 0, 224500, 0xD061202D},
        {1, 44100, 3, 224000, 0xD061202D}, {1, 48000, 2, 384000, 0},       {2, 44100, 0, 320000, 0xD061202C},
        {2, 44100, 0, 32000, 0xD061202D},  {2, 44100, 3, 192000, 0xD061202D}, {0, 44100, 0, 448000, 0},
        {0, 44100, 3, 448000, 0xD061202D}, {0, 32000, 3, 32000, 0},        {0, 32000, 1, 32000, 0xD061202D},
    };
    for (const auto& c : cases) {
        TMPEGAudioEncoderConfig cfg;
        cfg.StreamType = c.streamType;
        cfg.SamplingFrequency = c.rate;
        cfg.ChannelMode = c.mode;
        cfg.BitRate = c.bitRate;
        TLargeMemoryStream out;
        uint32_t code = 0;
        std::string text;
        try {
            TMPEGAudioEncoder e(&out, cfg);
        } catch (const EMPEGAudioEncoderError& e) {
            code = e.Code;
            text = e.what();
        }
        EXPECT_EQ(code, c.code) << int(c.streamType) << " " << c.rate << " " << c.mode << " " << c.bitRate;
        // Every nonzero code must carry its own message from this table.
        const std::map<uint32_t, std::string> texts = {{0xD061202C, "Layer-3 encode is not supported."},
                                                       {0xD061202D, "Illegal bitrate"},
                                                       {0xD061202E, "Invalid Channel mode"},
                                                       {0xD061202F, "Illegal sample format"}};
        if (code != 0) {
            EXPECT_EQ(text, texts.at(code));
        }
    }
}

TEST(MPEGAudioEncoder, FrameSizesFollowTheSlotFraction) {
    struct {
        int layer;
        int32_t rate;
        int32_t mode;
        int kbps;
        int frames;
        int64_t totalBytes; // frames x exact average frame size
        int small, large;
    } cases[] = {
        {2, 44100, amStereo, 224, 70, 51200, 731, 732}, // 3 of every 7 frames padded
        {2, 48000, amStereo, 224, 20, 20 * 672, 672, 672},
        {2, 32000, amSingleChannel, 56, 20, 20 * 252, 252, 252},
        {2, 44100, amSingleChannel, 32, 49, 5120, 104, 105},      // 104.49 slots
        {1, 44100, amStereo, 384, 147, 61440, 416, 420},          // 104.49 four-byte slots
        {1, 48000, amJointStereo, 256, 20, 20 * 256, 256, 256},
    };
    for (const auto& c : cases) {
        TLargeMemoryStream out;
        TMPEGAudioEncoder e(&out, AudioConfig(c.layer, c.rate, c.mode, c.kbps));
        const int spf = c.layer == 1 ? 384 : 1152;
        std::vector<int16_t> silence(static_cast<size_t>(spf * c.frames * 2), 0);
        TPCMBlock b;
        b.SamplingRate = c.rate;
        b.Data = silence.data();
        b.Frames = spf * c.frames;
        e.EncodeSamples(b);
        EXPECT_EQ(e.GetOutputFrameCount(), c.frames);
        EXPECT_EQ(out.GetSize(), c.totalBytes) << c.layer << " " << c.rate << " " << c.kbps;
        bool ok = false;
        const auto frames = ParseFrames(Bytes(out), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(static_cast<int>(frames.size()), c.frames);
        for (const auto& f : frames) {
            ASSERT_TRUE(f.bytes == c.small || f.bytes == c.large) << f.bytes;
            // The padding bit is set exactly on the longer frames, and never when both sizes are
            // equal.
            ASSERT_EQ(f.padding, f.bytes == c.large && c.small != c.large ? 1 : 0);
        }
        // The input was a whole number of frames, so EndEncode has nothing left to flush.
        e.EndEncode();
        EXPECT_EQ(e.GetOutputFrameCount(), c.frames); // nothing left over
    }
}

TEST(MPEGAudioEncoder, PaddingPatternAt441kHz224k) {
    TLargeMemoryStream out;
    TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, amStereo, 224));
    EncodeSilence(e, 1152 * 14);
    const auto frames = ParseFrames(Bytes(out));
    ASSERT_EQ(frames.size(), 14u);
    // Every run of 7 consecutive frames carries 3 padded ones, so the 0.43 slot per frame is paid
    // back without drift. This is checked at each of the 8 starting points.
    for (int start = 0; start + 7 <= 14; ++start) {
        int padded = 0;
        for (int k = start; k < start + 7; ++k) padded += frames[static_cast<size_t>(k)].padding;
        EXPECT_EQ(padded, 3) << "window starting at frame " << start;
    }
    EXPECT_EQ(frames[0].bytes, 731); // the first frame starts without the extra slot
}

TEST(MPEGAudioEncoder, NoSamplesStillGiveOneFrame) {
    for (int layer : {1, 2}) {
        TLargeMemoryStream out;
        TMPEGAudioEncoder e(&out, AudioConfig(layer, 44100, amStereo, layer == 1 ? 384 : 224));
        // With no samples at all, EndEncode still writes one well-formed frame of the configured
        // layer.
        e.BeginEncode();
        e.EndEncode();
        e.EndEncode(); // a second call changes nothing
        EXPECT_EQ(e.GetOutputFrameCount(), 1);
        bool ok = false;
        const auto frames = ParseFrames(Bytes(out), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].layer, layer);
    }
}

TEST(MPEGAudioEncoder, PartialLastFrameIsPaddedWithSilence) {
    TLargeMemoryStream out;
    TMPEGAudioEncoder e(&out, AudioConfig(2, 48000, amSingleChannel, 96));
    std::vector<int16_t> pcm(1152 + 10, 1000);
    TPCMBlock b;
    b.SamplingRate = 48000;
    b.Channels = 1;
    b.Data = pcm.data();
    b.Frames = static_cast<int64_t>(pcm.size());
    // Of the 1162 mono samples, the first 1152 complete frame 1 during EncodeSamples. The last 10
    // wait until EndEncode, which fills the rest of frame 2 with zeros. Samples(0) then shows that
    // frame's channel 0: 1000 up to index 9 and 0 from index 10.
    e.EncodeSamples(b);
    EXPECT_EQ(e.GetOutputFrameCount(), 1);
    e.EndEncode();
    EXPECT_EQ(e.GetOutputFrameCount(), 2);
    EXPECT_EQ(e.Samples(0)[9], 1000);
    EXPECT_EQ(e.Samples(0)[10], 0);
    EXPECT_EQ(e.Samples(0)[1151], 0);
}

TEST(MPEGAudioEncoder, SampleConversionTable) {
    struct {
        int32_t format, inChannels, mode;
        std::vector<uint8_t> data; // one sample frame
        int32_t left, right;
    } cases[] = {
        {psfPCM8, 1, amStereo, {200}, 72 * 256, 72 * 256},
        {psfPCM8, 1, amSingleChannel, {0}, -128 * 256, 0},
        {psfPCM8, 2, amStereo, {255, 0}, 127 * 256, -128 * 256},
        {psfPCM8, 2, amSingleChannel, {255, 100}, (255 + 100 - 256) * 128, 0},
        {psfPCM16, 1, amStereo, {0x34, 0x12}, 0x1234, 0x1234},
        {psfPCM16, 2, amStereo, {0xFF, 0x7F, 0x00, 0x80}, 32767, -32768},
        {psfPCM16, 2, amSingleChannel, {0xFD, 0xFF, 0x00, 0x00}, -1, 0}, // (-3 + 0) / 2 toward zero
        {psfPCM16, 2, amSingleChannel, {0xFF, 0x7F, 0xFF, 0x7F}, 32767, 0},
        {psfSilence, 2, amStereo, {}, 0, 0},
    };
    for (const auto& c : cases) {
        TLargeMemoryStream out;
        // 96 kbit/s for single channel and 192 for stereo, both accepted by the constructor for
        // their mode.
        TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, c.mode, c.mode == amSingleChannel ? 96 : 192));
        // Fill with a marker first so a missing store is visible.
        std::vector<int16_t> marker(4, 4321);
        TPCMBlock m;
        m.Data = marker.data();
        m.Frames = 2;
        e.EncodeSamples(m);
        TPCMBlock b;
        b.SampleFormat = c.format;
        b.Channels = c.inChannels;
        // Silence has no bytes, so it is passed with null Data.
        b.Data = c.data.empty() ? nullptr : c.data.data();
        b.Frames = 1;
        e.EncodeSamples(b);
        // 16-bit data is little endian, so {0x34, 0x12} is 0x1234. 8-bit data is unsigned and
        // becomes (v - 128) * 256, so 200 gives 72 * 256. Mono input is copied to both channels in
        // stereo, and single-channel output leaves channel 1 at 0. Two channels mixed to one are
        // averaged with truncation toward zero, so 32767 and 32767 stay 32767. In 8-bit, 255 and
        // 100 give (127 - 28) * 256 / 2 = 99 * 128.
        EXPECT_EQ(e.Samples(0)[2], c.left) << c.format << "/" << c.inChannels << "/" << c.mode;
        EXPECT_EQ(e.Samples(1)[2], c.right) << c.format << "/" << c.inChannels << "/" << c.mode;
    }
}

TEST(MPEGAudioEncoder, BlockFormatErrorsAndEmptyBlocks) {
    TLargeMemoryStream out;
    TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, amStereo, 192));
    TPCMBlock bad;
    bad.SampleFormat = 3;
    try {
        e.EncodeSamples(bad);
        FAIL() << "format 3 accepted";
    } catch (const EMPEGAudioEncoderError& err) {
        // The block check throws with its own code, different from the constructor's, but with the
        // same message.
        EXPECT_EQ(err.Code, 0xD0612030u);
        EXPECT_STREQ(err.what(), "Illegal sample format");
    }
    TPCMBlock noData; // 16-bit without data: ignored, not silence
    noData.Frames = 1152 * 3;
    // Three frames' worth without data yields no frame, whereas the same count as psfSilence gives
    // one frame per 1152.
    e.EncodeSamples(noData);
    EXPECT_EQ(e.GetOutputFrameCount(), 0);
}

// The WAVE formats both fronts take, and the first reason they give for the
// ones they refuse (an unusable format, or an inconsistent one).
TEST(AudioEncodeFront, EncodableWaveFormats) {
    struct {
        const char* name;
        TWaveFormat format; // tag, channels, rate, byte rate, block alignment, bits, sub-format tag
        const char* unusable;     // EAudioEncodeError message
        const char* inconsistent; // EWaveFileError detail
    } cases[] = {
        {"16-bit stereo", {1, 2, 44100, 176400, 4, 16, 1}, nullptr, nullptr},
        {"8-bit mono at the rate limit", {1, 1, 1000000, 1000000, 1, 8, 1}, nullptr, nullptr},
        {"extensible PCM", {0xFFFE, 2, 48000, 192000, 4, 16, 1}, nullptr, nullptr},
        {"float", {3, 2, 44100, 352800, 8, 32, 3}, "Only PCM WAVE files can be encoded (format tag 3)", nullptr},
        {"extensible float names the outer tag", {0xFFFE, 2, 44100, 352800, 8, 32, 3},
         "Only PCM WAVE files can be encoded (format tag 65534)", nullptr},
        {"24-bit", {1, 2, 44100, 264600, 6, 24, 1}, "Only 8-bit and 16-bit WAVE files can be encoded", nullptr},
        {"three channels", {1, 3, 44100, 264600, 6, 16, 1}, "Only mono and stereo WAVE files can be encoded",
         nullptr},
        {"alignment", {1, 2, 44100, 88200, 2, 16, 1}, nullptr, "block alignment does not match the sample layout"},
        {"zero rate", {1, 2, 0, 4, 4, 16, 1}, nullptr, "sampling rate out of range"},
        {"rate above the limit", {1, 1, 1000001, 2000002, 2, 16, 1}, nullptr, "sampling rate out of range"},
    };
    // CheckEncodableWave throws EAudioEncodeError for a format it will not encode, and
    // EWaveFileError with a Detail for one whose fields disagree; no case expects both. 0xFFFE
    // wrappers are accepted with PCM inside, and the refusal for extensible float names the outer
    // tag. The rate range ends at 1000000, so 1000001 fails, and 16-bit stereo needs block
    // alignment 4, not 2.
    for (const auto& c : cases) {
        std::string unusable, inconsistent;
        try {
            CheckEncodableWave(c.format);
        } catch (const EAudioEncodeError& e) {
            unusable = e.what();
        } catch (const EWaveFileError& e) {
            inconsistent = e.Detail;
        }
        EXPECT_EQ(unusable, c.unusable ? c.unusable : "") << c.name;
        EXPECT_EQ(inconsistent, c.inconsistent ? c.inconsistent : "") << c.name;
    }
}

// Half-rate input is repeated sample by sample.
TEST(MPEGAudioEncoder, HalfRateInputRepeatsEverySample) {
    TLargeMemoryStream out;
    TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, amSingleChannel, 96));
    std::vector<int16_t> pcm(576);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i * 7 - 2000);
    TPCMBlock b;
    b.SamplingRate = 22050;
    b.Channels = 1;
    b.Data = pcm.data();
    b.Frames = 576;
    // 576 input samples at 22050 Hz make exactly the 1152 of one 44100 Hz frame, with sample k at
    // positions 2k and 2k + 1.
    e.EncodeSamples(b);
    ASSERT_EQ(e.GetOutputFrameCount(), 1);
    for (int k = 0; k < 576; ++k) {
        ASSERT_EQ(e.Samples(0)[2 * k], pcm[static_cast<size_t>(k)]);
        ASSERT_EQ(e.Samples(0)[2 * k + 1], pcm[static_cast<size_t>(k)]);
    }
}

// The rate conversion picks the nearest earlier input sample and advances by
// the exact ratio, across block boundaries, so long encodes keep their length.
TEST(MPEGAudioEncoder, RateConversionDoesNotDrift) {
    struct {
        int32_t in, out;
    } cases[] = {{44100, 48000}, {48000, 44100}, {32000, 44100}, {22050, 32000}};
    // Ten seconds are fed in 999-frame blocks, so conversion steps straddle block edges. Each
    // input value is its index mod 30000, which ties output samples back to their inputs.
    for (const auto& c : cases) {
        TLargeMemoryStream sink;
        TMPEGAudioEncoder e(&sink, AudioConfig(2, c.out, amSingleChannel, 64));
        const int64_t seconds = 10, total = seconds * c.in;
        std::vector<int16_t> block(999);
        int64_t fed = 0;
        while (fed < total) {
            const int64_t n = std::min<int64_t>(999, total - fed);
            for (int64_t i = 0; i < n; ++i) block[static_cast<size_t>(i)] = static_cast<int16_t>((fed + i) % 30000);
            TPCMBlock b;
            b.SamplingRate = c.in;
            b.Channels = 1;
            b.Data = block.data();
            b.Frames = n;
            e.EncodeSamples(b);
            fed += n;
            if (fed == 1152 * c.in / c.out + 999) {
                // Output sample j of the first frame is input floor(j * in / out).
                for (int64_t j = 0; j < 1152; ++j)
                    ASSERT_EQ(e.Samples(0)[j], static_cast<int32_t>((j * c.in / c.out) % 30000));
            }
        }
        // Without drift the output is exactly 10 * out samples, e.g. 480000 at 48000 Hz giving 416
        // full frames, or 441000 at 44100 Hz giving 382.
        const int64_t exactOut = seconds * c.out;
        EXPECT_EQ(e.GetOutputFrameCount(), exactOut / 1152) << c.in << " -> " << c.out;
    }
}

TEST(MPEGAudioEncoder, FrameRateAndConfig) {
    TLargeMemoryStream out;
    const auto cfg = AudioConfig(1, 48000, amDualChannel, 384);
    TMPEGAudioEncoder e(&out, cfg);
    EXPECT_DOUBLE_EQ(static_cast<double>(e.GetFrameRate()), 125.0);
    EXPECT_EQ(e.GetConfig().BitRate, 384000);
    EXPECT_EQ(e.GetConfig().ChannelMode, amDualChannel);
}

// Joint stereo keeps full stereo when the frame fits, and gives up the upper
// subbands' separation when it does not.
TEST(MPEGAudioEncoder, JointStereoBoundFollowsTheNeed) {
    {
        TLargeMemoryStream out;
        // At 384 kbit/s silence fits in plain stereo, so every header shows mode 0 and extension
        // 0.
        TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, amJointStereo, 384));
        EncodeSilence(e, 1152 * 4);
        for (const auto& f : ParseFrames(Bytes(out))) {
            EXPECT_EQ(f.mode, 0);
            EXPECT_EQ(f.modeExtension, 0);
        }
    }
    {
        const test::TPcm music = test::MusicSignal(44100, 2, 1.0);
        TLargeMemoryStream out;
        // At 128 kbit/s the music does not fit in plain stereo, so most frame headers switch to
        // mode 1, joint stereo.
        EncodePcm16ToStream(out, AudioConfig(2, 44100, amJointStereo, 64 * 2), music.samples.data(), music.Frames(), 2,
                            44100);
        int joint = 0;
        const auto frames = ParseFrames(Bytes(out));
        for (const auto& f : frames) joint += f.mode == 1;
        EXPECT_GT(joint, static_cast<int>(frames.size()) / 2);
    }
}

// Digital silence at a high rate still receives allocations: the greedy loop
// goes on while steps fit.
TEST(MPEGAudioEncoder, SilenceStillReceivesAllocations) {
    TLargeMemoryStream out;
    TMPEGAudioEncoder e(&out, AudioConfig(2, 44100, amStereo, 384));
    EncodeSilence(e, 1152);
    const auto bytes = Bytes(out);
    ASSERT_GE(bytes.size(), 6u);
    // The first allocation fields follow the 32-bit header (no CRC): 4 bits per channel at subband 0.
    EXPECT_NE(bytes[4] >> 4, 0);
    EXPECT_NE(bytes[4] & 15, 0);
}

} // namespace
} // namespace korvane
