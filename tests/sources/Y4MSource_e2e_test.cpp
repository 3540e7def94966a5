// The "Y4M" source: YUV4MPEG2 files made by ffmpeg read through the plug-in list
// and compared with ffmpeg's own decode of the same file; the frame index of cut
// and damaged files; the seed corpus of the fuzz target, in this process and
// through the built fuzz program.
#include "../../fuzz/Y4MStreamTarget.h"
#include "sources/BuiltinSources.h"
#include "sources/PluginList.h"
#include "sources/VideoReader.h"
#include "sources/y4m/Y4MStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvane {
namespace {

std::string MakeY4M(const test::ScratchDir& dir, const std::string& name, const std::string& size,
                    const std::string& pixFmt, int frames, const std::string& rate = "25") {
    const std::string path = dir.File(name);
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "testsrc2=size=" + size + ":rate=" + rate, "-frames:v", std::to_string(frames),
                              "-pix_fmt", pixFmt, "-strict", "-1", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
}

TEST(Y4MSource, RegisteredBesideTheOtherBuiltins) {
    const TZR_PluginClass& c = ZRY4MPluginClass();
    EXPECT_EQ(c.ShortName, "Y4M");
    TZRPluginInfoRecord info{};
    info.Size = sizeof info;
    ASSERT_EQ(c.GetPluginInfo(&info), ZR_OK);
    EXPECT_EQ(info.StreamTypes, ZR_STREAM_VIDEO_BIT);
    EXPECT_STREQ(info.Filter, "YUV4MPEG2 file(*.y4m)|*.y4m");
    info.Size = 12; // a record of the wrong size is refused
    EXPECT_EQ(c.GetPluginInfo(&info), ZR_FAIL);
}

// Pictures through TVideoReader (the plug-in list picks the source) against
// ffmpeg's BGR decode of the same file: the same picture, colours within the
// rounding of two converters.
TEST(Y4MSource, PicturesMatchFFmpegDecode) {
    test::ScratchDir dir;
    struct Case {
        const char* name;
        const char* size;
        const char* pixFmt;
        int32_t rate, scale;
    };
    for (const Case& c :
         {Case{"a.y4m", "64x48", "yuv420p", 25, 1}, Case{"b.y4m", "50x30", "yuv422p", 25, 1}}) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeY4M(dir, c.name, c.size, c.pixFmt, 5);
        TVideoReader reader(path);
        ASSERT_TRUE(reader.CanDecode());
        ASSERT_NE(reader.File(), nullptr);
        EXPECT_EQ(reader.File()->Item().ShortName(), "Y4M");
        EXPECT_EQ(reader.RangeCount(), 5);
        EXPECT_EQ(reader.Rate(), c.rate);
        EXPECT_EQ(reader.Scale(), c.scale);
        const std::vector<uint8_t> ref = test::DecodeToRaw(path, "bgr24");
        const int32_t w = reader.Width(), h = reader.Height();
        const size_t frameBytes = static_cast<size_t>(w) * h * 3;
        ASSERT_EQ(ref.size(), 5 * frameBytes);
        for (int64_t n : {0, 4, 2}) {
            TDIB image;
            ASSERT_TRUE(reader.ReadFrame(image, n));
            ASSERT_EQ(image.Width(), w);
            std::vector<uint8_t> ours(frameBytes);
            for (int32_t row = 0; row < h; ++row)
                std::memcpy(ours.data() + static_cast<size_t>(row) * w * 3, image.ScanLine(row), w * 3u);
            EXPECT_GT(test::Psnr(ours.data(), ref.data() + n * frameBytes, frameBytes), 38.0)
                << "frame " << n;
        }
    }
}

TEST(Y4MSource, IndexEndsAtACutOrDamagedFrame) {
    test::ScratchDir dir;
    const std::string path = MakeY4M(dir, "c.y4m", "16x16", "yuv420p", 4, "30000/1001");
    std::vector<uint8_t> bytes = test::ReadFileBytes(path);
    const size_t frame = 16 * 16 * 3 / 2 + 6; // planes and "FRAME\n"
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int64_t frames;
    };
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 10);
    std::vector<uint8_t> damaged = bytes;
    damaged[damaged.size() - 2 * frame] = 'J'; // the third frame's marker
    for (const Case& c : {Case{"whole", bytes, 4}, Case{"cut", cut, 3}, Case{"damaged", damaged, 2}}) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(dir.File("x.y4m"), c.data);
        TY4MFile file(dir.File("x.y4m"));
        EXPECT_EQ(file.FrameCount(), c.frames);
        EXPECT_EQ(file.Header().RateNum, 30000);
        EXPECT_EQ(file.Header().RateDen, 1001);
        std::vector<uint8_t> planes;
        file.ReadPlanes(c.frames - 1, planes);
        EXPECT_EQ(planes.size(), 16u * 16 * 3 / 2);
        EXPECT_THROW(file.ReadPlanes(c.frames, planes), EY4MError);
    }
}

TEST(Y4MSource, RefusesWhatIsNotAYUV4MPEG2File) {
    test::ScratchDir dir;
    test::WriteFileBytes(dir.File("bad.y4m"), {'R', 'I', 'F', 'F', '\n'});
    EXPECT_THROW(TY4MFile(dir.File("bad.y4m")), EY4MError);
    EXPECT_THROW(TY4MFile(dir.File("missing.y4m")), EY4MError);
    EXPECT_THROW(TY4MFile(dir.Path()), EY4MError); // not a regular file
    TZRFunctionTable table{};
    table.Size = sizeof table;
    ASSERT_EQ(ZRY4MPluginClass().GetPluginFunc(&table), ZR_OK);
    TZRHandle handle = nullptr;
    EXPECT_EQ(table.OpenFile(dir.File("bad.y4m").c_str(), &handle), ZR_FAIL);
    EXPECT_EQ(handle, nullptr);
}

TEST(Y4MFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = test::FuzzCorpusFiles("y4m_stream");
    ASSERT_GE(files.size(), 15u);
    int opened = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        EXPECT_LE(bytes.size(), 5000u) << f;
        if (fuzz::RunY4MStreamInput(bytes.data(), bytes.size()) > 0) ++opened;
    }
    // The good streams open; the damaged headers are refused.
    EXPECT_GE(opened, 6);
    EXPECT_LE(opened, static_cast<int>(files.size()) - 8);
}

TEST(Y4MFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("y4m_stream_fuzz")};
    for (const auto& f : test::FuzzCorpusFiles("y4m_stream"))
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
