// Reference-style DV files: AVI files whose chunks name another file and where in
// it the DV frame lies. Both record kinds must read the same pictures as the DV
// file they point into; bad records fail cleanly.
#include "AVIBuilder.h"
#include "AVITestSupport.h"
#include "sources/avi/AVIFileReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace korvane::test {
namespace {

// NTSC-sized DV pictures; three frames let the reads below be done out of order.
constexpr int kW = 720, kH = 480, kFrames = 3;

struct DVChunk {
    // Position of the frame data itself, just past its 8-byte chunk header.
    int64_t offset; // of the data
    uint32_t size;
};

// Lists where each DV frame lies in the DV file, as its own AVI reader sees it, so the reference
// records can point at real frame data.
std::vector<DVChunk> DVChunks(const std::string& path) {
    TAVIFileReader r(path);
    const int32_t v = r.FindStream(AVIFourCC("vids"));
    std::vector<DVChunk> out;
    for (int64_t i = 0; i < r.ChunkCount(v); ++i)
        out.push_back({r.Chunk(v, i).Offset, r.Chunk(v, i).Size});
    return out;
}

// The name length is the 32-bit field at byte 12, after the tag, header offset and a zero; the
// name follows with a closing NUL. The offset is cut to 32 bits.
Bytes CDVCRecord(const std::string& name, int64_t chunkHeader) {
    Bytes b;
    AppendId(b, "REF ");
    AppendLE<uint32_t>(b, static_cast<uint32_t>(chunkHeader));
    AppendLE<uint32_t>(b, 0);
    AppendLE<uint32_t>(b, static_cast<uint32_t>(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}

// Holds the data offset and size, then the name with no closing NUL and no length field.
Bytes IPDVRecord(const std::string& name, int64_t data, uint32_t size) {
    Bytes b;
    AppendLE<uint32_t>(b, 62);
    AppendLE<uint32_t>(b, static_cast<uint32_t>(data));
    AppendLE<uint32_t>(b, size);
    b.insert(b.end(), name.begin(), name.end());
    return b;
}

// Each record becomes a key "00dc" chunk of a one-stream AVI whose handler picks the record kind,
// with a "dvsd" bitmap format and a relative "idx1".
std::string ReferenceAVI(const ScratchDir& dir, const std::string& name, const std::string& handler,
                         const std::vector<Bytes>& records) {
    std::vector<TestChunk> chunks;
    for (const auto& r : records)
        chunks.push_back({"00dc", r, true});
    const std::string path = dir.File(name);
    WriteFileBytes(path, BuildAVI({Strh("vids", handler, 1001, 30000, uint32_t(records.size()), 0),
                                   Chunk("strf", BitmapInfo(kW, kH, 24, AVIFourCC("dvsd")))},
                                  {}, chunks, TestIndex::Relative));
    return path;
}

TEST(AVIDVReference, BothRecordKindsReadTheReferencedFrames) {
    ScratchDir dir;
    const std::string dv = dir.File("capture.avi");
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001", "-frames:v",
                                std::to_string(kFrames), "-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
                               dv, &log))
        << log;
    const auto chunks = DVChunks(dv);
    ASSERT_EQ(chunks.size(), size_t(kFrames));
    // Names as a capture program on another system wrote them: only the file name
    // part is found again, beside the reference file.
    const std::string written = "D:\\capture\\capture.avi";
    std::vector<Bytes> cdvc, ipdv;
    for (const auto& c : chunks) {
        // CDVC records point at the chunk header, 8 bytes before the data; IPDV records point at
        // the data and carry its size.
        cdvc.push_back(CDVCRecord(written, c.offset - 8));
        ipdv.push_back(IPDVRecord(written, c.offset, c.size));
    }
    const std::string cdvcPath = ReferenceAVI(dir, "cdvc.avi", "CDVC", cdvc);
    const std::string ipdvPath = ReferenceAVI(dir, "ipdv.avi", "IPDV", ipdv);

    AVISourceFile original(dv);
    ASSERT_TRUE(original.Opened());
    for (const std::string& path : {cdvcPath, ipdvPath}) {
        SCOPED_TRACE(path);
        AVISourceFile file(path);
        ASSERT_TRUE(file.Opened());
        EXPECT_EQ(file.Describe().VideoCodec, "dvvideo");
        TDIB got(kW, kH), want(kW, kH);
        // Reading out of order makes each frame be found through its own record rather than by
        // reading on from the previous one.
        for (int n : {2, 0, 1}) {
            ASSERT_TRUE(file.ReadFrame(n, got)) << file.LastError();
            ASSERT_TRUE(original.ReadFrame(n, want));
            EXPECT_TRUE(PackedRows(got) == PackedRows(want)) << n;
        }
    }
}

TEST(AVIDVReference, BadRecordsFailCleanly) {
    ScratchDir dir;
    const std::string dv = dir.File("capture.avi");
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001", "-frames:v", "1",
                                "-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
                               dv, &log))
        << log;
    const auto chunks = DVChunks(dv);
    ASSERT_EQ(chunks.size(), 1u);
    // Other extensions than ".avi": the last place a name is looked for is the
    // reference file's own name with the referenced extension.
    ASSERT_EQ(mkdir(dir.File("folder.dv").c_str(), 0700), 0);
    // The folder and the pipe exist under the names looked for but are not regular files, so they
    // must fail like a missing file.
    ASSERT_EQ(mkfifo(dir.File("pipe.dv").c_str(), 0600), 0);
    Bytes hugeName = CDVCRecord("capture.avi", chunks[0].offset - 8);
    // A name length far beyond the record's bytes.
    PutLE<uint32_t>(&hugeName[12], 0xFFFFFFF0u);
    struct Case {
        std::string name;
        std::string handler;
        Bytes record;
        std::string message;
    };
    const Case cases[] = {
        {"missing file", "CDVC", CDVCRecord("nowhere.dv", chunks[0].offset - 8), "does not exist"},
        {"a folder", "CDVC", CDVCRecord("folder.dv", chunks[0].offset - 8), "does not exist"},
        {"a pipe", "IPDV", IPDVRecord("pipe.dv", chunks[0].offset, chunks[0].size), "does not exist"},
        {"name longer than the record", "CDVC", hugeName, "bad DV reference record"},
        {"offset past the file", "CDVC", CDVCRecord("capture.avi", int64_t(1) << 31), "outside its file"},
        {"size past the file", "IPDV", IPDVRecord("capture.avi", chunks[0].offset, 0x7FFFFFF0u),
         "outside its file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case overwrites the same "ref.avi". Opening succeeds because the headers are well
        // formed; the failure must come from ReadFrame and name its cause in LastError.
        AVISourceFile file(ReferenceAVI(dir, "ref.avi", c.handler, {c.record}));
        ASSERT_TRUE(file.Opened());
        TDIB image(kW, kH);
        EXPECT_FALSE(file.ReadFrame(0, image));
        EXPECT_NE(file.LastError().find(c.message), std::string::npos) << file.LastError();
    }
}

} // namespace
} // namespace korvane::test
