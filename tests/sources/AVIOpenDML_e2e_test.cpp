// An OpenDML file past 1 GiB (several RIFF lists, super and standard indexes),
// read through its indexes and, with "idx1" turned into "JUNK", by walking it.
#include "AVITestSupport.h"
#include "sources/avi/AVIPixels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane::test {
namespace {

// UYVY stores 2 bytes a pixel: 4096*4096*2 is 32 MiB a frame, and 34 frames make 1088 MiB, above
// the 1 GiB the test asserts for the file.
constexpr int kSide = 4096, kFrames = 34; // 32 MiB a frame: 1.06 GiB in all

// The frame as ffmpeg decodes it to UYVY, then through our own conversion.
std::vector<uint8_t> ExpectedFrame(const std::string& path, int n, const std::string& dir) {
    // Picks frame n with ffmpeg's select filter, with the comma escaped for the filter syntax. It
    // converts that frame with colour space 1 and uyvy set. It returns an empty vector when ffmpeg
    // fails or the size differs from one frame, which the test's non-empty asserts catch.
    const std::string raw = dir + "/frame.raw";
    std::string log;
    if (!MakeWithFFmpeg({"-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
                         "-f", "rawvideo", "-pix_fmt", "uyvy422"},
                        raw, &log))
        return {};
    const auto bytes = ReadFileBytes(raw);
    std::filesystem::remove(raw);
    if (bytes.size() != size_t(kSide) * kSide * 2) return {};
    std::vector<uint8_t> out(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        ConvertPacked422Row(&bytes[size_t(y) * kSide * 2], kSide, &out[size_t(y) * kSide * 3],
                            YUVToRGBTables(1), true, false);
    return out;
}

// Renames the "idx1" chunk of the first RIFF list to "JUNK"; false when there is none.
bool HideIdx1(const std::string& path) {
    // Reads the RIFF size at offset 4 and walks the top-level chunks from offset 12 up to its end,
    // so only the first RIFF list is searched. Each step adds the 8-byte header, the size and a
    // pad byte for odd sizes, so size 5 moves 14 bytes. Only the id is rewritten, so the size
    // still lets the renamed chunk be skipped.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t riffSize = 0;
    f.seekg(4);
    f.read(reinterpret_cast<char*>(&riffSize), 4);
    for (int64_t pos = 12; pos + 8 <= 8 + int64_t(riffSize);) {
        char id[4];
        uint32_t size = 0;
        f.seekg(pos);
        f.read(id, 4);
        f.read(reinterpret_cast<char*>(&size), 4);
        if (!f) return false;
        if (std::string(id, 4) == "idx1") {
            f.seekp(pos);
            f.write("JUNK", 4);
            return bool(f);
        }
        pos += 8 + int64_t(size) + (size & 1);
    }
    return false;
}

TEST(AVIOpenDML, LastFrameOfAFileOver1GiBReadsThroughIndexesAndByWalking) {
    ScratchDir dir;
    const std::string path = dir.File("big.avi");
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=4096x4096:rate=25", "-frames:v",
                                std::to_string(kFrames), "-c:v", "rawvideo", "-pix_fmt", "uyvy422"},
                               path, &log))
        << log;
    ASSERT_GT(std::filesystem::file_size(path), uint64_t(1) << 30);
    const auto last = ExpectedFrame(path, kFrames - 1, dir.Path());
    const auto first = ExpectedFrame(path, 0, dir.Path());
    ASSERT_FALSE(last.empty());
    ASSERT_FALSE(first.empty());

    // The scanned pass rewrites the file in place, so it must run after the OpenDML pass; the
    // reader is then expected to report "scanned".
    for (const std::string kind : {"OpenDML", "scanned"}) {
        SCOPED_TRACE(kind);
        if (kind == "scanned") {
            ASSERT_TRUE(HideIdx1(path));
        }
        AVISourceFile file(path);
        ASSERT_TRUE(file.Opened());
        EXPECT_EQ(file.Describe().IndexKind, kind);
        TZRVideoInfoRecord info;
        ASSERT_TRUE(file.Video(info));
        EXPECT_EQ(ZRJoin64(info.FrameCountLow, info.FrameCountHigh), kFrames);
        EXPECT_EQ(info.Width, kSide);
        TDIB image(kSide, kSide);
        ASSERT_TRUE(file.ReadFrame(kFrames - 1, image)) << file.LastError();
        EXPECT_TRUE(PackedRows(image) == last);
        ASSERT_TRUE(file.ReadFrame(0, image)) << file.LastError();
        EXPECT_TRUE(PackedRows(image) == first);
        // Frame kFrames is one past the last.
        EXPECT_FALSE(file.ReadFrame(kFrames, image));
    }
    std::filesystem::remove(path);
}

} // namespace
} // namespace korvane::test
