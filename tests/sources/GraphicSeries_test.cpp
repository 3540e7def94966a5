// Numbered series: how a file name becomes a series, how far a series runs, and
// reading its frames through the source's function table.
#include "GraphicTestSupport.h"
#include "sources/graphic/GraphicSeries.h"
#include "sources/graphic/GraphicWriters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace korvane {
namespace {

using test::TGraphicHandle;

struct TNameCase {
    std::string file;
    std::string prefix, suffix;
    int32_t digits;
    int64_t first;
    std::string name3; // the name of frame index 3
};

TEST(GraphicSeries, NamesFromTheFileNameAlone) {
    const std::vector<TNameCase> cases = {
        {"seq0000.bmp", "seq", ".bmp", 4, 0, "seq0003.bmp"},
        {"/a/b/seq0149.bmp", "/a/b/seq", ".bmp", 4, 149, "/a/b/seq0152.bmp"},
        {"clip9.bmp", "clip", ".bmp", 1, 9, "clip12.bmp"},
        {"image.bmp", "image", ".bmp", 0, -1, "image.bmp"},
        // The folder never takes part: neither its dots nor its digits.
        {"/data/v1.2/shot", "/data/v1.2/shot", "", 0, -1, "/data/v1.2/shot"},
        {"/data/v1.2/shot7", "/data/v1.2/shot", "", 1, 7, "/data/v1.2/shot10"},
        {"/data/take3/.bmp", "/data/take3/", ".bmp", 0, -1, "/data/take3/.bmp"},
        {"/data/12/frame", "/data/12/frame", "", 0, -1, "/data/12/frame"},
        // "%" is plain text, in the folder and in the name.
        {"/x/100%/a%d%s05.ppm", "/x/100%/a%d%s", ".ppm", 2, 5, "/x/100%/a%d%s08.ppm"},
        {"a1.b.jpg", "a1.b", ".jpg", 0, -1, "a1.b.jpg"},
        {"12.tga", "", ".tga", 2, 12, "15.tga"},
        {"frame-0099", "frame-", "", 4, 99, "frame-0102"},
        // Only the last 18 digits are the number, the rest stays text.
        {"x12345678901234567890.bmp", "x12", ".bmp", 18, 345678901234567890, "x12345678901234567893.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const TGraphicSeriesName n = ParseGraphicSeriesName(c.file);
        EXPECT_EQ(n.Prefix, c.prefix);
        EXPECT_EQ(n.Suffix, c.suffix);
        EXPECT_EQ(n.Digits, c.digits);
        EXPECT_EQ(n.First, c.first);
        EXPECT_EQ(n.Name(0), c.file);
        EXPECT_EQ(n.Name(3), c.name3);
    }
}

struct TCountCase {
    const char* what;
    std::vector<int> present; // numbers of the files that exist
    int opened;               // the file opened
    int64_t count;
};

TEST(GraphicSeries, CountRunsToTheFirstGap) {
    const std::vector<TCountCase> cases = {
        {"single", {0}, 0, 1},
        {"unbroken", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 0, 12},
        {"opened in the middle", {0, 1, 2, 3, 4, 5}, 3, 3},
        // A file after a gap never joins, however far a probe might jump.
        {"gap", {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 0, 3},
        {"gap at ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 15, 20, 30}, 0, 10},
        {"far file alone", {0, 10000}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        for (int n : c.present) {
            char name[32];
            std::snprintf(name, sizeof name, "f%04d.bmp", n);
            test::WriteFileBytes(dir.File(name), {0});
        }
        char opened[32];
        std::snprintf(opened, sizeof opened, "f%04d.bmp", c.opened);
        EXPECT_EQ(CountGraphicSeries(ParseGraphicSeriesName(dir.File(opened))), c.count);
    }
}

TEST(GraphicSeries, WiderNumbersAndFoldersAreHandled) {
    test::ScratchDir dir;
    // clip9 .. clip12: the number outgrows its one digit.
    for (const char* n : {"clip9.bmp", "clip10.bmp", "clip11.bmp", "clip12.bmp", "clip13", "clip014.bmp"})
        test::WriteFileBytes(dir.File(n), {0});
    EXPECT_EQ(CountGraphicSeries(ParseGraphicSeriesName(dir.File("clip9.bmp"))), 4);
    // A folder of the next name does not count as a frame.
    std::filesystem::create_directory(dir.File("d1.bmp"));
    test::WriteFileBytes(dir.File("d0.bmp"), {0});
    EXPECT_EQ(CountGraphicSeries(ParseGraphicSeriesName(dir.File("d0.bmp"))), 1);
    // Digits and dots of the folder stay out of the series.
    std::filesystem::create_directory(dir.File("v1.2"));
    for (const char* n : {"v1.2/shot", "v1.3", "v1.2/shot1"})
        test::WriteFileBytes(dir.File(n), {0});
    EXPECT_EQ(CountGraphicSeries(ParseGraphicSeriesName(dir.File("v1.2/shot"))), 1);
}

// A frame whose pixels say which frame it is.
TDIB NumberedFrame(int32_t w, int32_t h, int frame) {
    TDIB image(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w * 3; ++x)
            image.ScanLine(y)[x] = static_cast<uint8_t>(frame * 7 + x * 3 + y * 5);
    return image;
}

TEST(GraphicSource, SeriesOf150FramesReadsInAnyOrder) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.File("100% v1.2"));
    const std::string folder = dir.File("100% v1.2") + "/";
    const int32_t w = 13, h = 5;
    for (int i = 0; i < 150; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "seq%04d.bmp", i);
        WriteBitmapFile(NumberedFrame(w, h, i), folder + name);
    }
    TGraphicHandle source(folder + "seq0000.bmp");
    ASSERT_TRUE(source.Opened());
    EXPECT_EQ(source.FrameCount(), 150);
    EXPECT_EQ(source.Info().Rate, 0); // the job's frame rate applies
    EXPECT_EQ(source.Info().Scale, 0);
    EXPECT_EQ(source.Info().BitsPerPixel, 24);
    std::vector<test::TPacked> sequential;
    for (int i = 0; i < 150; ++i) {
        sequential.push_back(source.ReadPacked(i));
        ASSERT_EQ(sequential.back().Bytes, test::Pack(NumberedFrame(w, h, i)).Bytes) << i;
    }
    std::vector<int> order(150);
    for (int i = 0; i < 150; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(3));
    for (int i : order)
        EXPECT_EQ(source.ReadPacked(i).Bytes, sequential[i].Bytes) << i;
    // Past the end, and a frame number whose high half is set, fail.
    TDIB image;
    EXPECT_NE(source.Read(150, image), ZR_OK);
    EXPECT_NE(source.Read(int64_t(1) << 32, image), ZR_OK);
    EXPECT_NE(source.Read(-1, image), ZR_OK);
    // Opened in the middle, the series starts there.
    TGraphicHandle middle(folder + "seq0100.bmp");
    EXPECT_EQ(middle.FrameCount(), 50);
    EXPECT_EQ(middle.ReadPacked(0).Bytes, sequential[100].Bytes);
}

TEST(GraphicSource, FormatComesFromTheFirstFilesContent) {
    test::ScratchDir dir;
    const int32_t w = 16, h = 8;
    TDIB frame;
    test::Unpack({w, h, test::TestPattern(w, h, 3, 1)}, frame);
    // JPEG files named .bmp: read as JPEG throughout.
    WriteJPEGFile(frame, dir.File("j0.bmp"), 95);
    WriteJPEGFile(frame, dir.File("j1.bmp"), 95);
    TGraphicHandle jpeg(dir.File("j0.bmp"));
    ASSERT_TRUE(jpeg.Opened());
    EXPECT_EQ(jpeg.FrameCount(), 2);
    EXPECT_GT(test::Psnr(jpeg.ReadPacked(1).Bytes.data(), test::Pack(frame).Bytes.data(), size_t(w) * h * 3),
              30.0);
    // A later frame of another format fails alone; so does one of another size.
    WritePPMFile(frame, dir.File("p0.ppm"));
    WriteBitmapFile(frame, dir.File("p1.ppm"));
    WritePPMFile(NumberedFrame(w + 1, h, 0), dir.File("p2.ppm"));
    WritePPMFile(frame, dir.File("p3.ppm"));
    TGraphicHandle ppm(dir.File("p0.ppm"));
    ASSERT_TRUE(ppm.Opened());
    EXPECT_EQ(ppm.FrameCount(), 4);
    TDIB image;
    EXPECT_EQ(ppm.Read(0, image), ZR_OK);
    EXPECT_NE(ppm.Read(1, image), ZR_OK);
    EXPECT_NE(ppm.Read(2, image), ZR_OK);
    EXPECT_EQ(ppm.Read(3, image), ZR_OK);
    EXPECT_EQ(test::Pack(image).Bytes, test::Pack(frame).Bytes);
    // A frame deleted after opening fails alone too.
    std::filesystem::remove(dir.File("p3.ppm"));
    EXPECT_NE(ppm.Read(3, image), ZR_OK);
    EXPECT_EQ(ppm.Read(0, image), ZR_OK);
}

TEST(GraphicSource, FunctionTableChecksItsRecords) {
    const TZR_PluginClass& plugin = ZRGraphicPluginClass();
    EXPECT_EQ(plugin.ShortName, "GRAPHIC");
    EXPECT_EQ(plugin.Priority, 0);
    EXPECT_FALSE(plugin.Disabled);
    EXPECT_EQ(plugin.GetPluginFuncEx, nullptr);

    TZRPluginInfoRecord info{};
    EXPECT_NE(plugin.GetPluginInfo(&info), ZR_OK); // size not set
    info.Size = sizeof info + 1;
    EXPECT_NE(plugin.GetPluginInfo(&info), ZR_OK);
    info.Size = sizeof info;
    ASSERT_EQ(plugin.GetPluginInfo(&info), ZR_OK);
    EXPECT_EQ(info.InterfaceVersion, ZR_INTERFACE_VERSION);
    EXPECT_EQ(info.PluginVersion, 1);
    EXPECT_EQ(info.StreamTypes, ZR_STREAM_VIDEO_BIT);
    EXPECT_STREQ(info.Description, "BMP/PPM/TGA/JPG File Reader");
    EXPECT_STREQ(info.Filter, "Bitmap file(*.bmp)|*.bmp|PPM file(*.ppm)|*.ppm|TGA file(*.tga)|*.tga|JPEG "
                              "file(*.jpg;*.jpeg)|*.jpg;*.jpeg");
    EXPECT_NE(plugin.GetPluginInfo(nullptr), ZR_OK);

    TZRFunctionTable table{};
    table.Size = 24; // the 32-bit layout is refused
    EXPECT_NE(plugin.GetPluginFunc(&table), ZR_OK);
    table.Size = sizeof table;
    ASSERT_EQ(plugin.GetPluginFunc(&table), ZR_OK);

    test::ScratchDir dir;
    WriteTGAFile(NumberedFrame(6, 4, 1), dir.File("one.tga"));
    TZRHandle handle = nullptr;
    EXPECT_NE(table.OpenFile(dir.File("missing.tga").c_str(), &handle), ZR_OK);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(table.OpenFile(nullptr, &handle), ZR_OK);
    // A pipe (whose opening would block) and a folder are no pictures.
    ASSERT_EQ(::mkfifo(dir.File("pipe.bmp").c_str(), 0600), 0);
    EXPECT_NE(table.OpenFile(dir.File("pipe.bmp").c_str(), &handle), ZR_OK);
    EXPECT_NE(table.OpenFile(dir.Path().c_str(), &handle), ZR_OK);
    test::WriteFileBytes(dir.File("junk.bmp"), {'h', 'e', 'l', 'l', 'o'});
    EXPECT_NE(table.OpenFile(dir.File("junk.bmp").c_str(), &handle), ZR_OK);
    ASSERT_EQ(table.OpenFile(dir.File("one.tga").c_str(), &handle), ZR_OK);

    TZRFileInfoRecord file{};
    EXPECT_NE(table.GetFileInfo(handle, &file), ZR_OK);
    file.Size = sizeof file;
    ASSERT_EQ(table.GetFileInfo(handle, &file), ZR_OK);
    EXPECT_EQ(file.Streams, ZR_STREAM_VIDEO_BIT);

    TZRVideoInfoRecord video{};
    video.Size = sizeof video - 4;
    EXPECT_NE(table.GetStreamInfo(handle, ZR_STREAMTYPE_VIDEO, &video), ZR_OK);
    video.Size = sizeof video;
    EXPECT_NE(table.GetStreamInfo(handle, ZR_STREAMTYPE_AUDIO, &video), ZR_OK);
    ASSERT_EQ(table.GetStreamInfo(handle, ZR_STREAMTYPE_VIDEO, &video), ZR_OK);
    EXPECT_EQ(ZRJoin64(video.FrameCountLow, video.FrameCountHigh), 1);
    EXPECT_EQ(video.Width, 6);
    EXPECT_EQ(video.Height, 4);

    TDIB image(6, 4);
    TZRVideoReadRequest request{};
    request.Destination = image.Row0();
    request.Stride = image.Stride();
    EXPECT_NE(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK); // size not set
    request.Size = sizeof request;
    EXPECT_NE(table.ReadData(handle, ZR_STREAMTYPE_AUDIO, &request), ZR_OK);
    request.Stride = 0;
    EXPECT_NE(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK);
    request.Stride = 17; // shorter than a row
    EXPECT_NE(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK);
    request.Stride = image.Stride();
    request.Destination = nullptr;
    EXPECT_NE(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK);
    request.Destination = image.Row0();
    ASSERT_EQ(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK);
    EXPECT_EQ(test::Pack(image).Bytes, test::Pack(NumberedFrame(6, 4, 1)).Bytes);

    // A positive stride (top-down destination) gets the same rows.
    std::vector<uint8_t> topDown(6 * 3 * 4 + 8);
    request.Destination = topDown.data();
    request.Stride = 6 * 3 + 2;
    ASSERT_EQ(table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request), ZR_OK);
    for (int32_t r = 0; r < 4; ++r)
        EXPECT_EQ(0, std::memcmp(topDown.data() + r * request.Stride, image.ScanLine(r), 18)) << r;
    EXPECT_EQ(table.CloseFile(handle), ZR_OK);
}

} // namespace
} // namespace korvane
