// RIFF WAVE scanning and reading of the data chunk, well-formed and malformed.
#include "sources/WaveReader.h"

#include "audio/AudioEncodeFront.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace korvane {
namespace {

struct TChunk {
    std::string id;
    std::vector<uint8_t> body;
    int64_t declaredSize = -1; // -1: the body's size
};

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t align,
                             uint16_t bits) {
    std::vector<uint8_t> b;
    b.push_back(static_cast<uint8_t>(tag));
    b.push_back(static_cast<uint8_t>(tag >> 8));
    b.push_back(static_cast<uint8_t>(channels));
    b.push_back(0);
    Put32(b, rate);
    Put32(b, byteRate);
    b.push_back(static_cast<uint8_t>(align));
    b.push_back(static_cast<uint8_t>(align >> 8));
    b.push_back(static_cast<uint8_t>(bits));
    b.push_back(0);
    return b;
}

std::vector<uint8_t> Riff(const std::vector<TChunk>& chunks, const char* form = "WAVE") {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(form[i]));
    for (const auto& c : chunks) {
        for (char ch : c.id) b.push_back(static_cast<uint8_t>(ch));
        Put32(b, static_cast<uint32_t>(c.declaredSize < 0 ? c.body.size() : static_cast<uint64_t>(c.declaredSize)));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.declaredSize < 0 && (c.body.size() & 1)) b.push_back(0);
    }
    const uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riffSize, 4);
    return b;
}

std::vector<uint8_t> Data(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 37 + 11);
    return d;
}

TLargeMemoryStream Stream(const std::vector<uint8_t>& bytes) {
    TLargeMemoryStream m;
    m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    m.SetPosition(0);
    return m;
}

const std::vector<uint8_t> kPcmFmt = FmtBody(1, 2, 44100, 176400, 4, 16);

TEST(WaveReader, OddListChunkBetweenFormatAndData) {
    const auto data = Data(4000);
    auto m = Stream(Riff({{"fmt ", kPcmFmt}, {"LIST", Data(27)}, {"data", data}, {"junk", Data(5)}}));
    TWaveFileReader r(&m);
    EXPECT_EQ(r.DataSize(), 4000);
    EXPECT_EQ(r.SampleFrames(), 1000);
    EXPECT_EQ(r.Format().Channels, 2);
    EXPECT_EQ(r.Format().SamplesPerSec, 44100u);
    std::vector<uint8_t> got(4000);
    EXPECT_EQ(r.ReadBytes(got.data(), 4000, 0), 4000);
    EXPECT_EQ(got, data);
    // Never outside the chunk: a read near the end is cut, reads outside give nothing.
    std::vector<uint8_t> tail(100, 0xEE);
    EXPECT_EQ(r.ReadBytes(tail.data(), 100, 3990), 10);
    EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10, data.end() - 10));
    EXPECT_EQ(tail[10], 0xEE);
    EXPECT_EQ(r.ReadBytes(tail.data(), 100, 4000), 0);
    EXPECT_EQ(r.ReadBytes(tail.data(), 100, -1), 0);
    EXPECT_EQ(r.ReadBytes(tail.data(), 0, 0), 0);
    // Random order reads land where they should.
    EXPECT_EQ(r.ReadBytes(tail.data(), 4, 2000), 4);
    EXPECT_EQ(tail[0], data[2000]);
}

TEST(WaveReader, MillionByteFileWithAlignmentFour) {
    auto m = Stream(Riff({{"fmt ", kPcmFmt}, {"data", std::vector<uint8_t>(1000000)}}));
    TWaveFileReader r(&m);
    EXPECT_EQ(r.SampleFrames(), 250000);
}

TEST(WaveReader, LaterChunksReplaceEarlierOnes) {
    const auto second = Data(8);
    auto m = Stream(Riff({{"data", Data(40)}, {"fmt ", FmtBody(1, 1, 8000, 8000, 1, 8)}, {"fmt ", kPcmFmt},
                          {"data", second}}));
    TWaveFileReader r(&m);
    EXPECT_EQ(r.DataSize(), 8);
    EXPECT_EQ(r.Format().Channels, 2);
}

// Sizes are unsigned: a chunk claiming 2^32 - 8 bytes skips forward past the
// end of the file and ends the scan instead of stepping backwards for ever.
TEST(WaveReader, HugeChunkAfterDataEndsTheScan) {
    auto m = Stream(Riff({{"fmt ", kPcmFmt}, {"data", Data(400)}, {"junk", Data(16), 0xFFFFFFF8}}));
    TWaveFileReader r(&m);
    EXPECT_EQ(r.DataSize(), 400);
}

TEST(WaveReader, UnknownLengthDataTakesTheRestOfTheFile) {
    auto m = Stream(Riff({{"fmt ", kPcmFmt}, {"data", Data(400), 0xFFFFFFFF}}));
    TWaveFileReader r(&m);
    EXPECT_EQ(r.DataSize(), 400);
}

TEST(WaveReader, MalformedFilesEndWithAClearError) {
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* detail; // part of the detail text
    } cases[] = {
        {"not riff", Riff({{"fmt ", kPcmFmt}, {"data", Data(4)}}, "AVI "), "RIFF"},
        {"no format", Riff({{"data", Data(40)}}), "no format"},
        {"no data", Riff({{"fmt ", kPcmFmt}}), "no data"},
        {"empty data", Riff({{"fmt ", kPcmFmt}, {"data", {}}}), "empty"},
        {"tiny fmt", Riff({{"fmt ", std::vector<uint8_t>(kPcmFmt.begin(), kPcmFmt.begin() + 14)}, {"data", Data(8)}}),
         "shorter than 16"},
        {"zero alignment", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)}, {"data", Data(8)}}), "alignment"},
        {"zero byte rate", Riff({{"fmt ", FmtBody(1, 2, 44100, 0, 4, 16)}, {"data", Data(8)}}), "byte rate"},
        {"huge fmt", Riff({{"fmt ", kPcmFmt, 0xFFFFFFF0}, {"data", Data(8)}}), "format chunk runs past"},
        {"negative-looking fmt", Riff({{"fmt ", kPcmFmt, 0x80000010}}), "format chunk runs past"},
        {"huge data", Riff({{"fmt ", kPcmFmt}, {"data", Data(64), 0x7FFFFFF0}}), "data chunk runs past"},
        {"huge chunk before data", Riff({{"fmt ", kPcmFmt}, {"LIST", Data(4), 0x80000000}, {"data", Data(8)}}),
         "no data"},
    };
    for (const auto& c : cases) {
        auto m = Stream(c.bytes);
        try {
            TWaveFileReader r(&m);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const EWaveFileError& e) {
            EXPECT_STREQ(e.what(), "Illegal WAVE file") << c.name;
            EXPECT_NE(e.Detail.find(c.detail), std::string::npos) << c.name << ": " << e.Detail;
        }
    }
    // A file cut inside its RIFF header raises the stream's read error.
    const auto whole = Riff({{"fmt ", kPcmFmt}, {"data", Data(8)}});
    auto cut = Stream(std::vector<uint8_t>(whole.begin(), whole.begin() + 10));
    EXPECT_THROW(TWaveFileReader r(&cut), EReadError);
    // Cut inside the data chunk: the declared size no longer fits.
    auto truncated = Stream(std::vector<uint8_t>(whole.begin(), whole.end() - 3));
    EXPECT_THROW(TWaveFileReader r(&truncated), EWaveFileError);
}

// The encode front refuses the same files without leaving an output behind.
TEST(WaveReader, EncodeFrontRefusesMalformedFiles) {
    test::ScratchDir dir;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"zero-align.wav", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)}, {"data", Data(8)}})},
        {"tiny-fmt.wav", Riff({{"fmt ", std::vector<uint8_t>(6)}, {"data", Data(8)}})},
        {"huge.wav", Riff({{"fmt ", kPcmFmt}, {"data", Data(64), 0xFFFFFF00}})},
        {"mismatch.wav", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 2, 16)}, {"data", Data(8)}})},
    };
    for (const auto& [name, bytes] : files) {
        test::WriteFileBytes(dir.File(name), bytes);
        const std::string out = dir.File(name + ".mp2");
        EXPECT_THROW(EncodeWaveFileToAudioStream(dir.File(name), out, TAudioEncodeOptions{}), EWaveFileError) << name;
        EXPECT_FALSE(std::filesystem::exists(out)) << name;
    }
    test::WriteFileBytes(dir.File("float.wav"), Riff({{"fmt ", FmtBody(3, 2, 44100, 352800, 8, 32)}, {"data", Data(64)}}));
    EXPECT_THROW(EncodeWaveFileToAudioStream(dir.File("float.wav"), dir.File("float.mp2"), TAudioEncodeOptions{}),
                 EAudioEncodeError);
    EXPECT_THROW(EncodeWaveFileToAudioStream(dir.File("missing.wav"), dir.File("x.mp2"), TAudioEncodeOptions{}),
                 EStreamError);
}

} // namespace
} // namespace korvane
