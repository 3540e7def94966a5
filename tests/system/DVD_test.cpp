// The DVD rules and the WAVE header reader of the LPCM packetizer.
#include "base/MPEGError.h"
#include "system/DVDRules.h"
#include "system/LPCMPacketizer.h"
#include "system/MPEGPacketizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;

// RIFF integers are little-endian, lowest byte first.
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// The declared size is written apart from the body so a case can declare a size the body does not
// have. An odd body gets one zero pad byte that the declared size does not count.
void Chunk(Bytes& b, const char* id, const Bytes& body, uint32_t declared) {
    b.insert(b.end(), id, id + 4);
    Put32(b, declared);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}
// Builds a fmt body: tag, channels, rate, byte rate, block align, bits; 48000 Hz, 2 channels and
// 16 bits give 192000 bytes/s and block align 4. The extensible form writes tag 0xFFFE, extension
// size 22, valid bits, channel mask 3 and a sub-format starting with the real tag.
Bytes Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool extensible = false) {
    Bytes f;
    Put16(f, extensible ? 0xFFFE : tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * channels * bits / 8);
    Put16(f, static_cast<uint16_t>(channels * bits / 8));
    Put16(f, bits);
    if (extensible) {
        Put16(f, 22);
        Put16(f, bits);
        Put32(f, 3);
        Put16(f, tag); // sub-format GUID begins with the tag
        // 16 base bytes + 2 size bytes + 22 extension bytes = 40.
        f.resize(40, 0);
    }
    return f;
}
// The RIFF size is left at zero; the plain case below still parses, so the reader does not rely on
// that field.
Bytes Riff() {
    Bytes b = {'R', 'I', 'F', 'F'};
    Put32(b, 0);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    return b;
}

TEST(LPCMWaveHeader, FindsTheSampleDataAndTheFormat) {
    struct Case {
        const char* name;
        Bytes file;
        size_t dataAt;
        int64_t dataSize;
        uint16_t tag, channels;
    };
    std::vector<Case> cases;
    {
        Bytes b = Riff();
        Chunk(b, "fmt ", Fmt(1, 2, 48000, 16), 16);
        Chunk(b, "data", {1, 2, 3, 4}, 4);
        // 12 RIFF bytes + 24 for the fmt chunk + 8 for the data header = 44.
        cases.push_back({"plain", b, 44, 4, 1, 2});
    }
    {
        Bytes b = Riff();
        Chunk(b, "fmt ", Fmt(1, 1, 48000, 16, true), 40);
        Chunk(b, "LIST", {'a', 'b', 'c'}, 3); // odd size: one pad byte follows
        Chunk(b, "data", {}, 0xFFFFFFFFu);
        // 12 + 48 for the 40-byte fmt + 12 for LIST with its pad + 8 = 80. Size 0xFFFFFFFF reads
        // as unknown (−1), and the tag comes from the sub-format rather than 0xFFFE.
        cases.push_back({"extensible, odd chunk, streamed size", b, 12 + 48 + 12 + 8, -1, 1, 1});
    }
    {
        Bytes b = Riff();
        Chunk(b, "fmt ", Fmt(1, 2, 48000, 16), 16);
        Chunk(b, "data", {}, 0);
        // A declared data size of zero is also read as unknown.
        cases.push_back({"size left at zero", b, 44, -1, 1, 2});
    }
    for (const auto& c : cases) {
        TLPCMWaveHeader h;
        // The third argument marks the buffer as all there is; the return value is the offset of
        // the sample data.
        EXPECT_EQ(ParseLPCMWaveHeader(c.file.data(), c.file.size(), true, h), c.dataAt) << c.name;
        EXPECT_EQ(h.DataSize, c.dataSize) << c.name;
        EXPECT_EQ(h.FormatTag, c.tag) << c.name;
        EXPECT_EQ(h.Channels, c.channels) << c.name;
        EXPECT_EQ(h.SampleRate, 48000u) << c.name;
        EXPECT_EQ(h.BitsPerSample, 16) << c.name;
        // Any shorter prefix asks for more, unless it is all there is.
        for (size_t n = 0; n < c.dataAt; ++n) {
            TLPCMWaveHeader part;
            EXPECT_EQ(ParseLPCMWaveHeader(c.file.data(), n, false, part), 0u) << c.name << " at " << n;
            EXPECT_THROW(ParseLPCMWaveHeader(c.file.data(), n, true, part), EMPEGSystemEncoderError)
                << c.name << " at " << n;
        }
    }
}

TEST(LPCMWaveHeader, MalformedHeadersAreRefused) {
    std::vector<std::pair<const char*, Bytes>> cases;
    {
        Bytes b = {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        Chunk(b, "fmt ", Fmt(1, 2, 48000, 16), 16);
        cases.push_back({"not RIFF", b});
    }
    {
        Bytes b = Riff();
        Chunk(b, "data", {0, 0}, 2);
        cases.push_back({"data before fmt", b});
    }
    {
        Bytes b = Riff();
        Chunk(b, "fmt ", {1, 0, 2, 0}, 4);
        Chunk(b, "data", {0, 0}, 2);
        cases.push_back({"fmt too short", b});
    }
    {
        Bytes b = Riff();
        Chunk(b, "fmt ", Fmt(1, 2, 48000, 16), 16);
        // Declares a 0x7FFFFFF0-byte chunk before the data chunk.
        Chunk(b, "JUNK", {}, 0x7FFFFFF0u);
        Chunk(b, "data", {0, 0}, 2);
        cases.push_back({"a chunk larger than any header", b});
    }
    for (const auto& [name, file] : cases) {
        TLPCMWaveHeader h;
        // These throw even with more bytes to come, so the reader does not wait for more input
        // before refusing them.
        EXPECT_THROW(ParseLPCMWaveHeader(file.data(), file.size(), false, h), EMPEGSystemEncoderError)
            << name;
    }
}

// The header written for streamed LPCM must parse to its full length, report an unknown size and
// block align 2 × 2 = 4, and be detected as LPCM.
TEST(LPCMWaveHeader, TheStreamedHeaderReadsBack) {
    uint8_t header[kStreamedWaveHeaderBytes];
    PutStreamedWaveHeader(header, 48000, 2);
    TLPCMWaveHeader h;
    EXPECT_EQ(ParseLPCMWaveHeader(header, sizeof header, true, h), kStreamedWaveHeaderBytes);
    EXPECT_EQ(h.DataSize, -1);
    EXPECT_EQ(h.BlockAlign, 4);
    EXPECT_EQ(h.FormatTag, 1);
    EXPECT_EQ(DetectStreamKind(header, sizeof header), MPEGStreamKind_LPCM);
}

// Rate codes follow MPEG-2 frame_rate_code: 4 is 29.97 fps and may only go with 480 lines, 3 is 25
// fps with 576 lines; 5 and 1 are refused for these sizes.
TEST(DVDRules, PictureSizesAndRates) {
    struct Case {
        int32_t w, h, rate;
        bool ok;
    };
    const Case cases[] = {
        {720, 480, 4, true},  {704, 480, 4, true},  {352, 480, 4, true},  {352, 240, 4, true},
        {720, 576, 3, true},  {704, 576, 3, true},  {352, 576, 3, true},  {352, 288, 3, true},
        {720, 576, 4, false}, {720, 480, 3, false}, {640, 480, 4, false}, {720, 480, 5, false},
        {352, 240, 1, false},
    };
    for (const auto& c : cases) {
        // The fourth argument true marks MPEG-2 video, and 9800000 is the peak rate, accepted at
        // exactly that value.
        if (c.ok)
            EXPECT_NO_THROW(CheckDVDVideo(c.w, c.h, c.rate, true, 9800000))
                << c.w << "x" << c.h << " " << c.rate;
        else
            EXPECT_THROW(CheckDVDVideo(c.w, c.h, c.rate, true, 9800000), EDVDRuleError)
                << c.w << "x" << c.h << " " << c.rate;
    }
    // The same picture refused when the fourth argument is false.
    EXPECT_THROW(CheckDVDVideo(720, 480, 4, false, 0), EDVDRuleError) << "MPEG-1";
    EXPECT_THROW(CheckDVDVideo(720, 480, 4, true, 9800001), EDVDRuleError) << "peak";
}

// GOP limits: 18 pictures at rate code 4, 15 at code 3. MPEG audio passes at 48 kHz with third
// argument 2 but not 1; AC-3 at 44.1 kHz and LPCM at 96 kHz are refused.
TEST(DVDRules, GroupLengthsAndAudio) {
    EXPECT_NO_THROW(CheckDVDGop(4, 18));
    EXPECT_THROW(CheckDVDGop(4, 19), EDVDRuleError);
    EXPECT_NO_THROW(CheckDVDGop(3, 15));
    EXPECT_THROW(CheckDVDGop(3, 16), EDVDRuleError);
    EXPECT_NO_THROW(CheckDVDAudio(MPEGStreamKind_Audio, 48000, 2));
    EXPECT_THROW(CheckDVDAudio(MPEGStreamKind_Audio, 48000, 1), EDVDRuleError);
    EXPECT_THROW(CheckDVDAudio(MPEGStreamKind_DolbyAC3, 44100, 0), EDVDRuleError);
    EXPECT_THROW(CheckDVDAudio(MPEGStreamKind_LPCM, 96000, 0), EDVDRuleError);
}

// The case names follow (P + 1) × (B + 1) pictures per group, less B when closed: P 5 and B 2 give
// 18, or 16 closed. Both are over PAL's 15, while P 4 closed gives 13. Film rate code 1 passes
// only with 3:2 pulldown.
TEST(DVDRules, EncoderSettingsAreCheckedBeforeEncoding) {
    struct Case {
        const char* name;
        int32_t width, height, rate, p, b;
        bool closed;
        uint8_t mode;
        bool ok;
    };
    const uint8_t progressive = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    const uint8_t pulldown = MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown;
    const Case cases[] = {
        {"NTSC, groups of 15", 720, 480, 4, 4, 2, false, progressive, true},
        {"NTSC, groups of 18", 720, 480, 4, 5, 2, false, progressive, true},
        {"NTSC, groups of 30", 720, 480, 4, 9, 2, false, progressive, false},
        {"PAL, groups of 18", 720, 576, 3, 5, 2, false, progressive, false},
        {"PAL, closed groups of 16", 720, 576, 3, 5, 2, true, progressive, false},
        {"PAL, closed groups of 13", 720, 576, 3, 4, 2, true, progressive, true},
        {"film with 3:2 pulldown", 720, 480, 1, 4, 2, false, pulldown, true},
        {"film without pulldown", 720, 480, 1, 4, 2, false, progressive, false},
        {"640x480", 640, 480, 4, 4, 2, false, progressive, false},
    };
    for (const auto& c : cases) {
        TMPEGVideoEncoder_Config config;
        config.Width = c.width;
        config.Height = c.height;
        config.FrameRate = c.rate;
        config.GOP_P_FrameCount = c.p;
        config.GOP_B_FrameCount = c.b;
        config.GOP_BitStreamForEdit = c.closed;
        config.VideoEncodeMode = c.mode;
        // The peak rate sits at the limit, so only the other fields decide each case.
        config.MaxBitRate = 9800000;
        if (c.ok)
            EXPECT_NO_THROW(CheckDVDVideoConfig(config)) << c.name;
        else
            EXPECT_THROW(CheckDVDVideoConfig(config), EDVDRuleError) << c.name;
    }
}

} // namespace
} // namespace korvane
