// RIFF WAVE scanning and reading of the data chunk, well-formed and malformed.
#include "sources/WaveReader.h"

#include "RiffBuilder.h"
#include "audio/AudioEncodeFront.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace korvane {
namespace {

using test::FmtBody;
using test::Riff;
std::vector<uint8_t> Data(size_t n) {
    return test::Pattern(n);
}
TLargeMemoryStream Stream(const std::vector<uint8_t>& bytes) {
    return test::MemoryStream(bytes);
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
    auto m = Stream(Riff({{"data", Data(40)},
                          {"fmt ", FmtBody(1, 1, 8000, 8000, 1, 8)},
                          {"fmt ", kPcmFmt},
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
        {"tiny fmt",
         Riff({{"fmt ", std::vector<uint8_t>(kPcmFmt.begin(), kPcmFmt.begin() + 14)}, {"data", Data(8)}}),
         "shorter than 16"},
        {"zero alignment", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)}, {"data", Data(8)}}),
         "alignment"},
        {"zero byte rate", Riff({{"fmt ", FmtBody(1, 2, 44100, 0, 4, 16)}, {"data", Data(8)}}), "byte rate"},
        {"huge fmt", Riff({{"fmt ", kPcmFmt, 0xFFFFFFF0}, {"data", Data(8)}}), "larger than 64 KiB"},
        {"negative-looking fmt", Riff({{"fmt ", kPcmFmt, 0x80000010}}), "larger than 64 KiB"},
        {"fmt past the end", Riff({{"fmt ", kPcmFmt, 0x1000}}), "format chunk runs past"},
        {"fmt one byte over 64 KiB", Riff({{"fmt ", std::vector<uint8_t>(65537)}, {"data", Data(8)}}),
         "larger than 64 KiB"},
        {"huge chunk before data",
         Riff({{"fmt ", kPcmFmt}, {"LIST", Data(4), 0x80000000}, {"data", Data(8)}}), "no data"},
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
    // Cut right after the data chunk's header: nothing to read.
    const auto noData = Riff({{"fmt ", kPcmFmt}, {"data", Data(8)}});
    auto headerOnly = Stream(std::vector<uint8_t>(noData.begin(), noData.end() - 8));
    EXPECT_THROW(TWaveFileReader r(&headerOnly), EWaveFileError);
}

// A recording cut off before its sizes were written, or declaring more than the
// file holds (up to 2^32 - 1), gives the bytes that are there.
TEST(WaveReader, DataCutByTheEndOfTheFileGivesWhatIsThere) {
    const auto data = Data(1000);
    for (uint32_t declared : {4000u, 0x7FFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFFFu}) {
        auto m = Stream(Riff({{"fmt ", kPcmFmt}, {"data", data, declared}}));
        TWaveFileReader r(&m);
        EXPECT_EQ(r.DataSize(), 1000) << declared;
        EXPECT_EQ(r.SampleFrames(), 250) << declared;
        std::vector<uint8_t> got(2000);
        EXPECT_EQ(r.ReadBytes(got.data(), 2000, 0), 1000) << declared;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), got.begin())) << declared;
    }
}

// Format blocks from 16 bytes to 64 KiB are kept whole, extra bytes included.
TEST(WaveReader, FormatBlockKeptWhole) {
    for (size_t size : {16u, 18u, 50u, 65536u}) {
        auto fmt = kPcmFmt;
        fmt.resize(size, 0x33);
        auto m = Stream(Riff({{"fmt ", fmt}, {"data", Data(16)}}));
        TWaveFileReader r(&m);
        EXPECT_EQ(r.FormatBlock(), fmt) << size;
    }
}

// The encode front refuses the same files without leaving an output behind.
TEST(WaveReader, EncodeFrontRefusesMalformedFiles) {
    test::ScratchDir dir;
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"zero-align.wav", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)}, {"data", Data(8)}})},
        {"tiny-fmt.wav", Riff({{"fmt ", std::vector<uint8_t>(6)}, {"data", Data(8)}})},
        {"huge-fmt.wav", Riff({{"fmt ", kPcmFmt, 0x10001}, {"data", Data(64)}})},
        {"mismatch.wav", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 2, 16)}, {"data", Data(8)}})},
    };
    for (const auto& [name, bytes] : files) {
        test::WriteFileBytes(dir.File(name), bytes);
        const std::string out = dir.File(name + ".mp2");
        EXPECT_THROW(EncodeWaveFileToAudioStream(dir.File(name), out, TAudioEncodeOptions{}), EWaveFileError)
            << name;
        EXPECT_FALSE(std::filesystem::exists(out)) << name;
    }
    test::WriteFileBytes(dir.File("float.wav"),
                         Riff({{"fmt ", FmtBody(3, 2, 44100, 352800, 8, 32)}, {"data", Data(64)}}));
    EXPECT_THROW(
        EncodeWaveFileToAudioStream(dir.File("float.wav"), dir.File("float.mp2"), TAudioEncodeOptions{}),
        EAudioEncodeError);
    EXPECT_THROW(
        EncodeWaveFileToAudioStream(dir.File("missing.wav"), dir.File("x.mp2"), TAudioEncodeOptions{}),
        EStreamError);
}

} // namespace
} // namespace korvane
