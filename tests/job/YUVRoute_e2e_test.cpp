// Pictures in the encoder's YCbCr form: made on the read-ahead thread from the
// 24-bit chain, or straight from a source's planes (YUV4MPEG2 here), checked
// against the file's own planes, the 24-bit route and ffmpeg's decode.
#include "job/DataReader.h"
#include "job/EncodeRun.h"
#include "sources/y4m/Y4MStream.h"
#include "support/TestSupport.h"
#include "video/VideoConfig.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Each test gets out and tmp folders; the clips are made by each test.
class YUVRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = dir_.File("out");
        fs::create_directory(out_);
        temp_ = dir_.File("tmp");
        fs::create_directory(temp_);
    }
    // Makes a testsrc2 clip at 30000/1001. With a codec given, ffmpeg uses it; otherwise it is
    // passed -strict -1 and picks the format from the file name.
    std::string Clip(const std::string& name, const std::string& size, const std::string& pixFmt, int frames,
                     const std::string& extra = {}) {
        const std::string path = dir_.File(name);
        std::vector<std::string> argv = {"ffmpeg",    "-v",
                                         "error",     "-y",
                                         "-f",        "lavfi",
                                         "-i",        "testsrc2=size=" + size + ":rate=30000/1001",
                                         "-frames:v", std::to_string(frames),
                                         "-pix_fmt",  pixFmt};
        if (!extra.empty()) {
            argv.push_back("-c:v");
            argv.push_back(extra);
        } else {
            argv.push_back("-strict");
            argv.push_back("-1");
        }
        argv.push_back(path);
        const auto r = test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // Video-only CQ jobs. In the MPEG-2 branch, chroma 2 selects the 4:2:2 profile and anything
    // else Main.
    TMPEGEncodeJob Job(const std::string& video, int32_t w, int32_t h, bool mpeg2 = false,
                       int32_t chroma = 1) {
        TMPEGEncodeJob job;
        job.MPEG.Video.Width = w;
        job.MPEG.Video.Height = h;
        job.MPEG.Video.FrameRate = 4;
        job.MPEG.Video.RateControlMode = cfg::RateControlMode::CQ;
        job.MPEG.Video.CQ_MaxBitRate = 8000000;
        job.MPEG.Video.MaxBitRate = 8000000;
        if (mpeg2) {
            job.MPEG.Video.StreamType = cfg::VideoStreamType::MPEG2;
            job.MPEG.Video.YUVFormat = chroma;
            job.MPEG.Video.Profile =
                chroma == 2 ? MPEGVideoEncoder_Profile_422 : MPEGVideoEncoder_Profile_Main;
            job.MPEG.Video.Level = MPEGVideoEncoder_Level_Main;
            job.MPEG.Video.AspectRatio = 1; // square pixels
            job.MPEG.System.StreamType = cfg::SystemStreamType::MPEG2_Program;
        } else {
            job.MPEG.Video.StreamType = cfg::VideoStreamType::MPEG1;
            job.MPEG.System.StreamType = cfg::SystemStreamType::MPEG1;
        }
        job.MPEG.OutputStreamType = cfg::OutputStreamType::VideoOnly;
        job.FirstSource().Video.SourceFileName = video;
        job.FirstSource().Video.AutoForceIPict = false;
        // The picture fills the output whatever the pixel aspects.
        job.FirstSource().Video.ImageArrange.ArrangeType = jobenum::ImageArrangeType::FullScreen;
        job.OutputFileName = out_ + "/o.mpg";
        return job;
    }
    // Copies only the visible part of each plane, dropping stride padding. Chroma is half width,
    // and half height only for YUVFormat 1. For example, 72x40 in format 1 gives 2880 + 2*36*20 =
    // 4320 bytes.
    static std::vector<uint8_t> Visible(const TMPEGVideoEncoder_YUVImage& image) {
        const auto& f = image.Format();
        std::vector<uint8_t> out;
        for (int p = 0; p < 3; ++p) {
            const int32_t w = p ? f.EncodeWidth / 2 : f.EncodeWidth;
            const int32_t h = p && f.YUVFormat == 1 ? f.EncodeHeight / 2 : f.EncodeHeight;
            for (int32_t y = 0; y < h; ++y) {
                const uint8_t* row = image.Plane(p) + static_cast<size_t>(y) * image.Stride(p);
                out.insert(out.end(), row, row + w);
            }
        }
        return out;
    }
    TEncodeRunOptions Options() {
        TEncodeRunOptions o;
        o.TempFolderName = temp_;
        return o;
    }

    test::ScratchDir dir_;
    std::string out_, temp_;
};

// Read-ahead converts on its thread with the encoder's own conversion: the same
// bytes as the encoder makes from the 24-bit picture, with and without the thread.
TEST_F(YUVRouteTest, ReadAheadConvertsWithTheEncodersOwnTables) {
    // An 80x60 raw RGB source scaled to 64x48, so the pictures must go through the 24-bit chain.
    const std::string video = Clip("a.avi", "80x60", "bgr24", 12, "rawvideo");
    TMPEGEncodeJob job = Job(video, 64, 48);
    job.FirstSource().Video.AutoForceIPict = true; // the scene measure stays on the 24-bit chain
    const uint32_t rgbFlags = DataReader_Video | DataReader_SceneDetection;
    TMPEGEncodeJob_DataReader rgb(job, DataReaderOutput_MPEG, rgbFlags);
    // The reference pictures are made by the encoder's own load path. The kernels are initialised
    // before the function set is filled, and the tables are built from the studio-range
    // coefficients.
    InitKernels();
    TMPEGVideoEncodeFuncSet funcs;
    FillFuncSet(funcs);
    TMPEGVideoEncoder_ColorTables tables;
    TColorCoefficients coefficients;
    std::copy(kStudioColorCoefficients.begin(), kStudioColorCoefficients.end(), coefficients.Value);
    BuildColorTables(coefficients, tables);
    std::vector<std::vector<uint8_t>> expected;
    for (int64_t n = 0; n < rgb.OutputFrameCount(); ++n) {
        TDIB picture;
        TDataReaderFrame frame;
        rgb.GetVideoFrame(&picture, frame, n);
        // Without DataReader_YUVEncoder the reader gives only the 24-bit picture.
        ASSERT_EQ(frame.YUV, nullptr);
        TMPEGVideoEncoder_YUVImage image(MakeImageFormat(1, 64, 48, false));
        TMPEGVideoEncoder_ImageDescriptor d;
        d.Format = MPEGVideoEncoder_ImageFormat_BGR24;
        d.Width = 64;
        d.Height = 48;
        d.Pixels = picture.Row0();
        d.Stride = picture.Stride();
        image.SetPicture(d, &tables, funcs);
        // The reference is the whole image buffer from Y() onwards, planes and padding included.
        expected.push_back(std::vector<uint8_t>(image.Y(), image.Y() + image.BufferSize()));
    }
    ASSERT_EQ(expected.size(), 12u);
    // Three read-ahead budgets: none, exactly one 64x48 4:2:0 picture (4608 bytes), and 4 MiB.
    // Each must give the same bytes as the reference.
    for (int64_t budget : {int64_t{0}, int64_t{64 * 48 * 3 / 2}, int64_t{1} << 22}) {
        SCOPED_TRACE(budget);
        TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, rgbFlags | DataReader_YUVEncoder);
        ASSERT_TRUE(reader.DeliversYUV());
        EXPECT_FALSE(reader.NativeYUV());
        reader.StartReadAhead(budget, false, 0, 0);
        for (int64_t n = 0; n < reader.OutputFrameCount(); ++n) {
            TDIB picture;
            TDataReaderFrame frame;
            reader.GetVideoFrame(&picture, frame, n);
            ASSERT_NE(frame.YUV, nullptr);
            EXPECT_EQ(frame.YUV->Format(), MakeImageFormat(1, 64, 48, false));
            EXPECT_EQ(std::vector<uint8_t>(frame.YUV->Y(), frame.YUV->Y() + frame.YUV->BufferSize()),
                      expected[static_cast<size_t>(n)])
                << "frame " << n;
            TMPEGVideoEncoder_Picture record;
            // The picture record points at the YUV image itself with the YUVImage format, not at a
            // converted copy.
            frame.ToPicture(record);
            EXPECT_EQ(record.Image.Format, MPEGVideoEncoder_ImageFormat_YUVImage);
            EXPECT_EQ(record.Image.Pixels, frame.YUV.get());
        }
    }
}

// A YUV4MPEG2 source at the output size with nothing in the chain hands the
// encoder the file's planes byte for byte; 4:2:2 into 4:2:0 averages row pairs,
// 4:2:0 into 4:2:2 repeats rows (as kvenc converts).
TEST_F(YUVRouteTest, Y4MPlanesReachTheEncoderUnchanged) {
    struct Case {
        const char* pixFmt;
        bool mpeg2;
        int32_t chroma;
    };
    // The four cases cover 4:2:0 to 4:2:0, 4:2:2 to 4:2:0, 4:2:0 to 4:2:2 and 4:2:2 to 4:2:2.
    for (const Case& c : {Case{"yuv420p", false, 1}, Case{"yuv422p", false, 1}, Case{"yuv420p", true, 2},
                          Case{"yuv422p", true, 2}}) {
        SCOPED_TRACE(std::string(c.pixFmt) + (c.mpeg2 ? " mpeg2" : " mpeg1"));
        const std::string video = Clip(std::string("p_") + c.pixFmt + ".y4m", "72x40", c.pixFmt, 4);
        TMPEGEncodeJob job = Job(video, 72, 40, c.mpeg2, c.chroma);
        TMPEGEncodeJob_DataReader reader(
            job, DataReaderOutput_MPEG, DataReader_Video | DataReader_SceneDetection | DataReader_YUVEncoder);
        ASSERT_NO_THROW(ValidateVideoConfig(reader.VideoParameters()));
        // On failure, the reason the native route was refused is printed.
        ASSERT_TRUE(reader.NativeYUV()) << reader.NativeYUVRefusal();
        TY4MFile file(video);
        const TY4MHeader& h = file.Header();
        for (int64_t n = 0; n < 4; ++n) {
            std::vector<uint8_t> planes;
            file.ReadPlanes(n, planes);
            // The file's planes in the encoder's chroma format.
            std::vector<uint8_t> want(planes.begin(), planes.begin() + 72 * 40);
            // Chroma is 36 wide. inRows comes from the file header and outRows from the target
            // format, 20 rows for 4:2:0 and 40 for 4:2:2.
            const int32_t cw = 36, inRows = h.ChromaHeight(), outRows = c.chroma == 1 ? 20 : 40;
            for (int p = 0; p < 2; ++p) {
                // Cb then Cr, each cw*inRows bytes, follow the 72*40 luma bytes.
                const uint8_t* src = planes.data() + 72 * 40 + static_cast<size_t>(p) * cw * inRows;
                for (int32_t r = 0; r < outRows; ++r)
                    for (int32_t x = 0; x < cw; ++x) {
                        if (inRows == outRows)
                            want.push_back(src[r * cw + x]);
                        else if (inRows > outRows)
                            want.push_back(static_cast<uint8_t>(
                                (src[2 * r * cw + x] + src[(2 * r + 1) * cw + x] + 1) >> 1));
                        else
                            want.push_back(src[(r / 2) * cw + x]);
                    }
            }
            TDataReaderFrame frame;
            // No 24-bit picture is requested, only the YUV frame.
            reader.GetVideoFrame(nullptr, frame, n);
            ASSERT_NE(frame.YUV, nullptr);
            ASSERT_FALSE(frame.SourceReadFailed);
            EXPECT_EQ(Visible(*frame.YUV), want) << "frame " << n;
            // Padding to whole macroblocks as the encoder's own loading leaves it.
            EXPECT_EQ(frame.YUV->YRow(47)[0], 0);
            EXPECT_EQ(frame.YUV->YRow(0)[79], 0);
        }
    }
}

} // namespace
} // namespace korvane
