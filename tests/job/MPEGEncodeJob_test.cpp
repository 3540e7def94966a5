// The encode job: defaults, deep copies, image names, bit-rate ranges, rates and
// the descriptions.
#include "job/ImageFileName.h"
#include "job/JobFiles.h"
#include "job/MPEGEncodeJob.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <unistd.h>

namespace korvane {
namespace {

using jobenum::DeinterlaceType;

// Checks the encode job model through its public results: the values a fresh job and its items
// start with, Reset and Assign, deleting a temporary audio file on destruction, image sequence
// names, bit-rate ranges, video rates, pixel aspects, the settings cleared when a source is
// chosen, output texts, filter lists and the deinterlace frame list. Each test builds its own jobs
// or items, so no state passes between tests. The video info test passes a provider lambda in
// place of opening a file, so it can count the opens and feed a fixed 720x480 source.
TEST(MPEGEncodeJob, DefaultsOfASourceItem) {
    TMPEGEncodeJob job;
    // A fresh job already holds exactly one source item, so index 0 is valid without calling Add.
    ASSERT_EQ(job.SourceList.Count(), 1u);
    const auto& v = job.SourceList[0].Video;
    EXPECT_EQ(v.AspectRatio, 1u);
    EXPECT_EQ(v.NoiseReduction, 20);
    EXPECT_EQ(v.NoiseReductionRange, 1);
    EXPECT_EQ(v.NoiseReduction3D, 20);
    EXPECT_TRUE(v.AutoForceIPict);
    EXPECT_EQ(v.SourceRange.EndTime, -1.0L);
    EXPECT_EQ(v.ImageArrange.ArrangeType, jobenum::ImageArrangeType::FullScreen_KeepAspectRatio);
    EXPECT_EQ(v.ImageArrange.Width, 320);
    EXPECT_EQ(v.ImageArrange.Height, 240);
    EXPECT_EQ(v.DeinterlaceEx.FrameRate1, 4);
    EXPECT_EQ(v.DeinterlaceEx.FrameRate2, 5);
    EXPECT_EQ(v.DeinterlaceEx.AutoDeinterlaceThreshold, 600);
    EXPECT_EQ(v.DeinterlaceEx.AutoType, jobenum::AutoType::T24fps_Interlace);
    const auto& a = job.SourceList[0].Audio;
    EXPECT_EQ(a.Effect.Volume, 1.0L);
    EXPECT_EQ(a.Effect.FadeInTime, 500);
    EXPECT_EQ(a.Effect.FadeOutTime, 500);
    EXPECT_EQ(job.OutputFileType, jobenum::OutputFileType::MPEG);
    EXPECT_EQ(job.OutputConfig_Graphic.JPEGCompressionQuality, 80);
    EXPECT_EQ(job.OutputConfig_Graphic.OutputType, jobenum::GraphicOutputType::BMP);

    // Item types built on their own, outside any list, carry their own defaults.
    TMPEGEncodeJob_Source_Video_ForceIPictItem item;
    EXPECT_TRUE(item.ForcePictType);
    EXPECT_EQ(item.PictType, cfg::PictType::I);
    EXPECT_EQ(item.MotionSearchType, cfg::MotionSearchSpeed::Fast);
    TMPEGEncodeJob_Source_Video_GhostReductionItem ghost;
    EXPECT_TRUE(ghost.Enabled);
    EXPECT_EQ(ghost.Method, jobenum::GhostReductionMethod::Edge);
    TMPEGEncodeJob_Source_Video_ColorCorrection_Custom custom;
    EXPECT_TRUE(custom.Enabled);
    EXPECT_EQ(custom.ColorSpace, jobenum::ColorSpace::RGB);
    EXPECT_EQ(custom.Method, jobenum::ColorMethod::Brightness);
}

// Every nested collection and byte block is filled first, so an empty result can only come from
// Reset and not from an untouched default.
TEST(MPEGEncodeJob, ResetEmptiesCollectionsAndBlocks) {
    TMPEGEncodeJob job;
    auto& v = job.SourceList[0].Video;
    v.ColorCorrection.Customs.Add();
    v.ForceIPict.Add();
    v.DeinterlaceEx.FrameList.push_back({1, DeinterlaceType::Double, 0});
    job.OutputConfig_AVI.VideoCodecConfig = {1, 2};
    job.OutputConfig_Wave.Format = {3};
    // With a second source added, a count of 1 after Reset shows that extra sources are dropped
    // rather than cleared in place.
    job.SourceList.Add();
    job.Reset();
    // Reset still leaves one source, matching the fresh-job default.
    ASSERT_EQ(job.SourceList.Count(), 1u);
    EXPECT_EQ(job.SourceList[0].Video.ColorCorrection.Customs.Count(), 0u);
    EXPECT_EQ(job.SourceList[0].Video.ForceIPict.Count(), 0u);
    EXPECT_TRUE(job.SourceList[0].Video.DeinterlaceEx.FrameList.empty());
    EXPECT_TRUE(job.OutputConfig_AVI.VideoCodecConfig.empty());
    EXPECT_TRUE(job.OutputConfig_Wave.Format.empty());
}

// One field is set at every nesting level, including byte vectors and fixed arrays, so a shallow
// or partial Assign shows up as a mismatch.
TEST(MPEGEncodeJob, AssignIsADeepCopy) {
    TMPEGEncodeJob job;
    auto& v = job.SourceList[0].Video;
    v.SourceFileName = "a.avi";
    v.Clipping.Left = 8;
    v.GhostReduction.Add().Offset = 3;
    v.ColorCorrection.Customs.Add().SetParam(5, 7.5);
    auto& item = v.ForceIPict.Add();
    item.ForceQuantizeMatrix = true;
    // fill sets every entry, so the later check at index 63 reads a value written here.
    item.QuantizeMatrix_NonIntra.fill(77);
    v.DeinterlaceEx.FrameList = {{4, DeinterlaceType::Field_Double, 1}};
    v.DeinterlaceEx.Cache = {9, 8, 7};
    job.OutputConfig_AVI.VideoCodecConfig = {1, 2, 3};
    job.OutputConfig_AVI.AudioFormat = {4, 5};
    job.MPEG.Video.VideoEncodeMode_CantSelExtType = true;
    job.DeleteAudioSourceOnDestroy = true;
    job.SourceList.Add().Audio.SourceFileName = "b.wav";

    TMPEGEncodeJob copy;
    copy.Assign(job);
    // The flag was true on the original when Assign ran, yet the copy reads false, so Assign does
    // not carry it; clearing it on the original keeps its destructor from acting on the first
    // source's audio name.
    job.DeleteAudioSourceOnDestroy = false; // this job's audio name is empty anyway
    EXPECT_FALSE(copy.DeleteAudioSourceOnDestroy);
    ASSERT_EQ(copy.SourceList.Count(), 2u);
    const auto& c = copy.SourceList[0].Video;
    EXPECT_EQ(c.SourceFileName, "a.avi");
    EXPECT_EQ(c.Clipping.Left, 8);
    EXPECT_EQ(c.GhostReduction[0].Offset, 3);
    EXPECT_EQ(c.ColorCorrection.Customs[0].GetParam(5), 7.5);
    EXPECT_EQ(c.ForceIPict[0].QuantizeMatrix_NonIntra[63], 77);
    EXPECT_EQ(c.DeinterlaceEx.FrameList, v.DeinterlaceEx.FrameList);
    EXPECT_EQ(c.DeinterlaceEx.Cache, v.DeinterlaceEx.Cache);
    EXPECT_EQ(copy.OutputConfig_AVI.VideoCodecConfig, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.OutputConfig_AVI.AudioFormat, (std::vector<uint8_t>{4, 5}));
    EXPECT_TRUE(copy.MPEG.Video.VideoEncodeMode_CantSelExtType);
    EXPECT_EQ(copy.SourceList[1].Audio.SourceFileName, "b.wav");
    // Changing the original leaves the copy alone (no shared items).
    v.GhostReduction[0].Offset = 99;
    v.ForceIPict[0].QuantizeMatrix_NonIntra[63] = 1;
    EXPECT_EQ(copy.SourceList[0].Video.GhostReduction[0].Offset, 3);
    EXPECT_EQ(copy.SourceList[0].Video.ForceIPict[0].QuantizeMatrix_NonIntra[63], 77);
    // Copying another class is refused.
    TMPEGConfig config;
    EXPECT_THROW(copy.Assign(config), EConvertError);
    EXPECT_THROW(copy.SourceList.Assign(v.ForceIPict), EConvertError);
}

// The scratch file must survive a job and its copy when the flag is left false, and be gone once a
// job with the flag set goes out of scope.
TEST(MPEGEncodeJob, DestroyingATemporaryJobDeletesItsAudioFile) {
    test::ScratchDir dir;
    const std::string wav = dir.File("temp.wav");
    test::WriteFileBytes(wav, {1, 2, 3});
    {
        TMPEGEncodeJob job;
        job.SourceList[0].Audio.SourceFileName = wav;
        // The copy is destroyed as well, so it must not delete the file either.
        TMPEGEncodeJob copy(job); // the flag does not travel
    }
    // access returns 0 only when the file still exists.
    EXPECT_EQ(access(wav.c_str(), F_OK), 0);
    {
        TMPEGEncodeJob job;
        job.SourceList[0].Audio.SourceFileName = wav;
        job.DeleteAudioSourceOnDestroy = true;
    }
    EXPECT_NE(access(wav.c_str(), F_OK), 0);
}

// Names ending in digits count up from that number and keep its padding, names with no digits get
// a dash and a seven-digit index before the extension, and a single printf-style integer
// conversion is filled with the index, with %% written as one percent sign. Other cases show that
// the digit run may grow past its width (a99 becomes a100) and that a dot in the directory part is
// not taken as the extension.
TEST(MPEGEncodeJob, ImageFileNames) {
    struct Case {
        const char* name;
        std::vector<std::string> expected; // images 0, 1, 2
    };
    const Case cases[] = {
        {"frame0010.bmp", {"frame0010.bmp", "frame0011.bmp", "frame0012.bmp"}},
        {"movie.bmp", {"movie-0000000.bmp", "movie-0000001.bmp", "movie-0000002.bmp"}},
        {"a99.bmp", {"a99.bmp", "a100.bmp", "a101.bmp"}},
        {"shot%03d.ppm", {"shot000.ppm", "shot001.ppm", "shot002.ppm"}},
        {"s%d.tga", {"s0.tga", "s1.tga", "s2.tga"}},
        {"s%5d.tga", {"s    0.tga", "s    1.tga", "s    2.tga"}},
        {"s%.2d.tga", {"s00.tga", "s01.tga", "s02.tga"}},
        {"100%%_%02d.jpg", {"100%_00.jpg", "100%_01.jpg", "100%_02.jpg"}},
        {"/dir.v2/img", {"/dir.v2/img-0000000", "/dir.v2/img-0000001", "/dir.v2/img-0000002"}},
        {"/dir.v2/7", {"/dir.v2/7", "/dir.v2/8", "/dir.v2/9"}},
    };
    for (const auto& c : cases) {
        TMPEGEncodeJob_OutputConfig_Graphic g;
        g.OutputFileName = c.name;
        // Image i is expected at the base number plus i, so case frame0010 with i = 2 gives
        // frame0012.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(g.GetImageFileName(i), c.expected[static_cast<size_t>(i)]) << c.name;
    }
    // The pattern follows a changed name.
    TMPEGEncodeJob_OutputConfig_Graphic g;
    g.OutputFileName = "x5.bmp";
    EXPECT_EQ(g.GetImageFileName(1), "x6.bmp");
    g.OutputFileName = "y.bmp";
    EXPECT_EQ(g.GetImageFileName(1), "y-0000001.bmp");
    // 64-bit indexes.
    g.OutputFileName = "z%d";
    // The index 5000000000 exceeds the 32-bit range, so it must stay 64-bit all the way into the
    // text.
    EXPECT_EQ(g.GetImageFileName(5000000000ll), "z5000000000");
}

// Rejected patterns cover non-integer and unknown conversions, two conversions, a flag, a length
// modifier, a trailing or empty %, a name holding only %%, a huge width and a star width.
TEST(MPEGEncodeJob, UnusableImageNamePatternsAreClearErrors) {
    const char* cases[] = {"a%s.bmp",   "a%d%d.bmp", "a%n.bmp", "a%x.bmp", "a%.bmp", "a%-5d.bmp",
                           "a%ld.bmp",  "a%",        "%%only",  "a%999d",  "a%*d"};
    for (const char* name : cases) {
        TMPEGEncodeJob_OutputConfig_Graphic g;
        g.OutputFileName = name;
        try {
            g.GetImageFileName(0);
            // ADD_FAILURE records the failure without leaving the loop, so every pattern is still
            // tried.
            ADD_FAILURE() << "accepted " << name;
        } catch (const EImageFileNameError& e) {
            // The message must name the pattern, so a user can tell which name was refused.
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

// GetBitRateRange starts from the base rate and applies qualifying overrides from their frame
// number on. For base 4000000 over 100 frames with a 2000000 CBR item at frame 50, frames 0 to 49
// run at 4000000 and 50 to 99 at 2000000, so the average is (50 * 4000000 + 50 * 2000000) / 100 =
// 3000000. An item at frame 0 replaces the base everywhere. Items with rate 0 or a non-CBR type do
// not count. Items given out of frame order, one of them above the base, still give a maximum of
// 4000000, and with zero frames the average falls back to the base.
TEST(MPEGEncodeJob, BitRateRange) {
    struct Override {
        int32_t frame;
        int32_t rate;
        cfg::RateControlMode type;
    };
    struct Case {
        std::vector<Override> items;
        int32_t base;
        int64_t frames;
        TBitRateRange expected;
    };
    using R = cfg::RateControlMode;
    const Case cases[] = {
        {{}, 5000000, 100, {5000000, 5000000, 5000000}},
        {{{0, 0, R::CBR}, {10, 3000000, R::VBR_Manual}}, 5000000, 100, {5000000, 5000000, 5000000}}, // none qualify
        {{{50, 2000000, R::CBR}}, 4000000, 100, {2000000, 4000000, 3000000}},
        {{{0, 1000000, R::CBR}}, 4000000, 100, {1000000, 1000000, 1000000}},
        {{{75, 6000000, R::CBR}, {25, 2000000, R::CBR}}, 4000000, 100, {2000000, 4000000, 3000000}},
        {{{10, 2000000, R::CBR}}, 4000000, 0, {2000000, 4000000, 4000000}}, // no frames: no division
    };
    for (const auto& c : cases) {
        TMPEGEncodeJob_Source_Video_ForceIPict list;
        for (const auto& o : c.items) {
            auto& item = list.Add();
            item.FrameNumber = o.frame;
            item.BitRate = o.rate;
            item.BitRateType = o.type;
        }
        const TBitRateRange r = list.GetBitRateRange(c.base, c.frames);
        EXPECT_EQ(r.minimum, c.expected.minimum);
        EXPECT_EQ(r.maximum, c.expected.maximum);
        EXPECT_EQ(r.average, c.expected.average);
    }
    // InfoText divides by 1000 and drops the remainder, so 3500999 reads as 3500 kbps; lines are
    // split by carriage returns only.
    EXPECT_EQ((TBitRateRange{2000000, 4000000, 3500999}).InfoText(),
              "Current bitrate is shown as following.\r\rRange: 2000-4000 kbps\r\rAverage: 3500 kbps");
}

// GetVideoInfo gets the raw source info from the provider and adjusts its rate for the job's
// settings. The cases show 3:2 pulldown multiplying the rate by 1.25, and DeinterlaceEx with a
// frame list and no auto process scaling it by FrameRate1 / FrameRate2 (defaults 4 and 5, so 4/5).
// Without a list, that scaling happens only when conversions are asked for. A field deinterlace
// method doubles the rate, DoubleEx does not, and a zero FrameRate2 leaves the source rate
// unchanged.
TEST(MPEGEncodeJob, VideoInfoRates) {
    struct Case {
        std::function<void(TMPEGEncodeJob_Source_Video&)> change;
        bool conversions;
        double rate;
    };
    const double ntsc = 30000.0 / 1001.0;
    const Case cases[] = {
        {[](auto&) {}, true, ntsc},
        {[](auto& v) { v.Enable32Pulldown = true; }, false, ntsc * 1.25},
        {[](auto& v) {
             v.DeinterlaceEx.Enabled = true;
             v.DeinterlaceEx.FrameList = {{0, DeinterlaceType::None, 0}};
         },
         false, ntsc * 4 / 5},
        {[](auto& v) { v.DeinterlaceEx.Enabled = true; }, false, ntsc}, // no list, no conversions asked
        {[](auto& v) { v.DeinterlaceEx.Enabled = true; }, true, ntsc * 4 / 5},
        {[](auto& v) {
             v.DeinterlaceEx.Enabled = true;
             v.DeinterlaceEx.AutoProcess = true;
             v.DeinterlaceEx.FrameList = {{0, DeinterlaceType::None, 0}};
         },
         false, ntsc},
        {[](auto& v) {
             v.EnableDeinterlace = true;
             v.Deinterlace = DeinterlaceType::Field_TopBottomFieldEx_Anime2;
         },
         false, ntsc * 2},
        {[](auto& v) {
             v.EnableDeinterlace = true;
             v.Deinterlace = DeinterlaceType::DoubleEx; // not a field method
         },
         false, ntsc},
        {[](auto& v) {
             v.DeinterlaceEx.Enabled = true;
             v.DeinterlaceEx.FrameRate2 = 0; // from a damaged file: no division by zero
         },
         true, ntsc},
    };
    for (const auto& c : cases) {
        TMPEGEncodeJob_Source_Video video;
        video.SourceFileName = "src.avi";
        c.change(video);
        int opens = 0;
        // The provider counts its calls and answers only for src.avi, so any other name would fail
        // the lookup.
        const TSourceVideoInfoProvider open = [&opens](const std::string& name, TSourceVideoInfo& info) {
            ++opens;
            if (name != "src.avi") return false;
            info.width = 720;
            info.height = 480;
            info.frameRate = 30000.0L / 1001.0L;
            info.frameCount = 300;
            return true;
        };
        const TSourceVideoInfo info = video.GetVideoInfo(c.conversions, open);
        EXPECT_NEAR(static_cast<double>(info.frameRate), c.rate, 1e-9);
        EXPECT_EQ(info.width, 720);
        // A second call with the same arguments must be answered without reaching the provider
        // again.
        video.GetVideoInfo(c.conversions, open);
        EXPECT_EQ(opens, 1); // cached after the first use
    }
    // These pin the two multipliers in plain numbers: about 29.97 times 1.25 is 37.4625 and times
    // 4/5 is 23.976.
    EXPECT_NEAR(ntsc * 1.25, 37.4625, 1e-4);
    EXPECT_NEAR(ntsc * 4 / 5, 23.976, 1e-3);

    // A failed lookup throws EJobSourceError and caches nothing, so each later call asks the
    // provider again and VideoInfoKnown stays false.
    TMPEGEncodeJob_Source_Video invalid;
    invalid.SourceFileName = "missing.avi";
    int calls = 0;
    const TSourceVideoInfoProvider refuse = [&calls](const std::string&, TSourceVideoInfo&) {
        ++calls;
        return false;
    };
    EXPECT_THROW(invalid.GetVideoInfo(false, refuse), EJobSourceError);
    EXPECT_THROW(invalid.GetVideoInfo(false, refuse), EJobSourceError);
    EXPECT_EQ(calls, 2); // an invalid source is tried again
    EXPECT_FALSE(invalid.VideoInfoKnown());
}

// DefaultSourceAspectCode picks a code from the frame size, and SourcePixelAspect turns a code
// plus a size into a pixel aspect. Code 1, the unknown code 7 and a height of 0 all give 1.0; the
// zero height avoids a division. Code 13 at 720x480 is expected to equal (704 / 480) / (4 / 3), a
// 704-pixel width over 480 rows measured against 4:3. GuessInterlaced is true at a height of 480
// and false at 479.
TEST(MPEGEncodeJob, AspectCodes) {
    const std::tuple<int, int, uint32_t> sizes[] = {{352, 240, 44}, {352, 288, 8}, {720, 480, 44}, {720, 576, 8},
                                                    {480, 576, 13}, {856, 480, 1}, {640, 480, 1}, {720, 486, 44}};
    for (const auto& [w, h, code] : sizes) EXPECT_EQ(DefaultSourceAspectCode(w, h), code) << w << "x" << h;
    struct Case {
        uint32_t code;
        int w, h;
        double aspect;
    };
    const Case aspects[] = {{1, 720, 480, 1.0},   {12, 720, 480, 1.125},  {44, 720, 480, 1.1},
                            {8, 720, 576, 0.9375}, {6, 720, 480, 0.8437}, {3, 720, 576, 0.7031},
                            {13, 720, 480, (704.0 / 480.0) / (4.0 / 3.0)},
                            {14, 640, 360, 1.0},   // exactly 16:9 square pixels
                            {15, 211, 100, 1.0},   {13, 480, 0, 1.0}, // no height: no division
                            {7, 720, 480, 1.0}};
    for (const auto& a : aspects) EXPECT_NEAR(static_cast<double>(SourcePixelAspect(a.code, a.w, a.h)), a.aspect, 1e-9);
    EXPECT_EQ(MPEG2OutputPixelAspect(1, 720, 480), 1.0L);
    EXPECT_NEAR(static_cast<double>(MPEG2OutputPixelAspect(3, 720, 576)), (704.0 / 576.0) / (16.0 / 9.0), 1e-12);
    EXPECT_TRUE(GuessInterlaced(480));
    EXPECT_FALSE(GuessInterlaced(479));
}

// ChooseVideoSource stores the name, the interlace guess and the aspect code for the source size.
// It also clears both source ranges, DeinterlaceEx and forced pictures, and copies the size into
// the MPEG video settings. AutoType is replaced from the interlace guess each time: 720x480 gives
// T24fps_Interlace and 352x240 gives T24fps_NonInterlace, whatever was set before.
TEST(MPEGEncodeJob, ChoosingSourcesResetsTheJobsOwnSettings) {
    TMPEGEncodeJob job;
    auto& v = job.SourceList[0].Video;
    v.SourceRange.Enabled = true;
    job.SourceList[0].Audio.SourceRange.Enabled = true;
    v.DeinterlaceEx.Enabled = true;
    v.EnableForceIPict = true;
    v.DeinterlaceEx.AutoType = jobenum::AutoType::T24fps_NonInterlace;
    // Only width, height and rate are filled here; the frame count stays at its default.
    TSourceVideoInfo info;
    info.width = 720;
    info.height = 480;
    info.frameRate = 30000.0L / 1001.0L;
    job.ChooseVideoSource("in.avi", info);
    EXPECT_EQ(v.SourceFileName, "in.avi");
    EXPECT_TRUE(v.InterlaceImage);
    EXPECT_EQ(v.AspectRatio, 44u);
    EXPECT_FALSE(v.SourceRange.Enabled);
    EXPECT_FALSE(job.SourceList[0].Audio.SourceRange.Enabled);
    EXPECT_FALSE(v.DeinterlaceEx.Enabled);
    EXPECT_FALSE(v.EnableForceIPict);
    EXPECT_EQ(v.DeinterlaceEx.AutoType, jobenum::AutoType::T24fps_Interlace);
    EXPECT_EQ(job.MPEG.Video.Width, 720);
    EXPECT_EQ(job.MPEG.Video.Height, 480);
    // The rate 30000/1001 is expected to map to FrameRate code 4 and the 480-row source to
    // interlaced encoding.
    EXPECT_EQ(job.MPEG.Video.FrameRate, 4);
    EXPECT_EQ(job.MPEG.Video.VideoEncodeMode, cfg::VideoEncodeMode::Interlace);
    info.height = 240;
    info.width = 352;
    v.DeinterlaceEx.AutoType = jobenum::AutoType::T60fps_Simple;
    job.ChooseVideoSource("small.avi", info);
    EXPECT_EQ(v.DeinterlaceEx.AutoType, jobenum::AutoType::T24fps_NonInterlace);

    // ChooseAudioSource clears the audio effect and also the video source range, and copies the
    // sampling frequency; with one channel the channel mode is 3.
    job.SourceList[0].Audio.Effect.Enabled = true;
    v.SourceRange.Enabled = true;
    job.ChooseAudioSource("in.wav", 48000, 1);
    EXPECT_FALSE(job.SourceList[0].Audio.Effect.Enabled);
    EXPECT_FALSE(v.SourceRange.Enabled);
    EXPECT_EQ(job.MPEG.Audio.SamplingFrequency, 48000);
    EXPECT_EQ(job.MPEG.Audio.ChannelMode, 3);
}

// GetOutputFileName returns the name of the given output type, with Graphic giving the name of
// image 0. The display name adds " -" only for Graphic. Each description is built from the enabled
// parts, each added after a comma and two spaces. Picture parts use the MPEG video size, 352x240
// by default, and sound parts use the MPEG audio settings.
TEST(MPEGEncodeJob, OutputNamesAndDescriptions) {
    TMPEGEncodeJob job;
    job.OutputFileName = "out.mpg";
    job.OutputConfig_AVI.OutputFileName = "out.avi";
    job.OutputConfig_Wave.OutputFileName = "out.wav";
    job.OutputConfig_Graphic.OutputFileName = "pic.bmp";
    using T = jobenum::OutputFileType;
    EXPECT_EQ(job.GetOutputFileName(T::MPEG), "out.mpg");
    EXPECT_EQ(job.GetOutputFileName(T::AVI), "out.avi");
    EXPECT_EQ(job.GetOutputFileName(T::WAVE), "out.wav");
    EXPECT_EQ(job.GetOutputFileName(T::Graphic), "pic-0000000.bmp");
    EXPECT_EQ(job.GetOutputDisplayName(T::Graphic), "pic-0000000.bmp -");
    EXPECT_EQ(job.GetOutputDisplayName(T::MPEG), "out.mpg");
    EXPECT_EQ(job.GetOutputDescription(T::MPEG), job.MPEG.GetInformationText());
    // With neither video nor audio enabled, only the bare type name remains.
    EXPECT_EQ(job.GetOutputDescription(T::AVI), "AVI file");
    job.OutputConfig_AVI.EnableVideo = true;
    EXPECT_EQ(job.GetOutputDescription(T::AVI), "AVI file,  No compression, 352x240 24bit");
    job.OutputConfig_AVI.EnableAudio = true;
    EXPECT_EQ(job.GetOutputDescription(T::AVI), "AVI file,  No compression, 352x240 24bit, PCM, 44.100 kHz, 16 Bit, Stereo");
    job.OutputConfig_AVI.EnableVideo = false;
    EXPECT_EQ(job.GetOutputDescription(T::AVI), "AVI file,  PCM, 44.100 kHz, 16 Bit, Stereo");
    job.MPEG.Audio.ChannelMode = 3;
    job.MPEG.Audio.SamplingFrequency = 48000;
    // The WAVE text follows the MPEG audio settings changed just above: 48000 becomes 48.000 kHz
    // and channel mode 3 reads as Mono.
    EXPECT_EQ(job.GetOutputDescription(T::WAVE), "WAVE file,  PCM, 48.000 kHz, 16 Bit, Mono");
    job.OutputConfig_Graphic.OutputType = jobenum::GraphicOutputType::JPEG;
    // Only JPEG adds the quality, taken from JPEGCompressionQuality (default 80); TGA shows size
    // and depth alone.
    EXPECT_EQ(job.GetOutputDescription(T::Graphic), "Sequence JPEG file,  352x240 24bit Quality 80%");
    job.OutputConfig_Graphic.OutputType = jobenum::GraphicOutputType::TGA;
    EXPECT_EQ(job.GetOutputDescription(T::Graphic), "Sequence TGA file,  352x240 24bit");
    EXPECT_STREQ(TMPEGEncodeJob_OutputConfig_Graphic::DefaultExtension(jobenum::GraphicOutputType::JPEG), ".jpg");
}

// SetParam and GetParam accept indexes 1 to 5 only; other indexes are ignored on write and read
// back as 0. GetFilterList copies each item into a plain entry whose params[0] holds parameter 1.
// A disabled ghost item is still listed, with its enabled flag false.
TEST(MPEGEncodeJob, FilterListsAndParameters) {
    TMPEGEncodeJob_Source_Video_ColorCorrection_Custom custom;
    custom.SetParam(1, 1.5);
    custom.SetParam(6, 9.0); // outside 1..5: nothing written
    custom.SetParam(0, 9.0);
    EXPECT_EQ(custom.GetParam(1), 1.5);
    EXPECT_EQ(custom.GetParam(6), 0.0);
    EXPECT_EQ(custom.GetParam(0), 0.0);
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(custom.GetParam(i), 0.0);
    TMPEGEncodeJob_Source_Video_ColorCorrection_Customs customs;
    customs.Add().Assign(custom);
    customs.Add().Method = jobenum::ColorMethod::Hue;
    const auto list = customs.GetFilterList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].params[0], 1.5L);
    EXPECT_EQ(list[1].method, jobenum::ColorMethod::Hue);
    TMPEGEncodeJob_Source_Video_GhostReduction ghosts;
    auto& g = ghosts.Add();
    g.Enabled = false;
    g.Scale = 4;
    g.UniqueID = 12;
    const auto glist = ghosts.GetFilterList();
    ASSERT_EQ(glist.size(), 1u);
    EXPECT_FALSE(glist[0].enabled);
    EXPECT_EQ(glist[0].scale, 4);
}

// SetFromDecisions keeps only the kept positions, each with its method and its repeat flag stored
// as 0 or 1. ToDecisions sizes its arrays to the highest listed position plus 1, so the dropped
// last position 4 does not come back. A position of 0x7FFFFFFF throws EComponentStreamError before
// any array is sized, and a negative position is skipped, giving empty arrays.
TEST(MPEGEncodeJob, FrameListAndDecisionsConvertBothWays) {
    TInverseTelecineDecisions d;
    d.kept = {true, false, true, true, false};
    d.method = {DeinterlaceType::None, DeinterlaceType::None, DeinterlaceType::TopField, DeinterlaceType::Double,
                DeinterlaceType::None};
    d.repeat = {false, false, false, true, false};
    d.frameRate1 = 2;
    d.frameRate2 = 3;
    TMPEGEncodeJob_Source_Video_DeinterlaceEx ex;
    ex.SetFromDecisions(d);
    const std::vector<TDeinterlaceFrameEntry> expected = {
        {0, DeinterlaceType::None, 0}, {2, DeinterlaceType::TopField, 0}, {3, DeinterlaceType::Double, 1}};
    EXPECT_EQ(ex.FrameList, expected);
    EXPECT_EQ(ex.FrameRate1, 2);
    const auto back = ex.ToDecisions();
    EXPECT_EQ(back.kept, (std::vector<bool>{true, false, true, true})); // highest position + 1
    EXPECT_EQ(back.repeat[3], true);
    EXPECT_EQ(back.method[2], DeinterlaceType::TopField);
    EXPECT_EQ(back.frameRate2, 3);
    // A filled list is not active while Enabled is false; the check further down shows that
    // setting Enabled makes it active.
    EXPECT_FALSE(ex.FrameListActive());
    // A position from a damaged file does not size a huge array.
    TMPEGEncodeJob_Source_Video_DeinterlaceEx damaged;
    damaged.FrameList = {{0x7FFFFFFF, DeinterlaceType::None, 0}};
    EXPECT_THROW(damaged.ToDecisions(), EComponentStreamError);
    damaged.FrameList = {{-5, DeinterlaceType::None, 0}};
    EXPECT_TRUE(damaged.ToDecisions().kept.empty());
    ex.Enabled = true;
    EXPECT_TRUE(ex.FrameListActive());
    // The stable codes of all 17 methods.
    const uint8_t codes[17] = {0, 1, 2, 3, 12, 4, 5, 6, 13, 7, 15, 8, 16, 9, 10, 11, 14};
    for (int m = 0; m < 17; ++m) {
        EXPECT_EQ(jobenum::DeinterlaceStoredCode(static_cast<DeinterlaceType>(m)), codes[m]) << m;
        EXPECT_EQ(jobenum::DeinterlaceFromStoredCode(codes[m]), static_cast<DeinterlaceType>(m));
    }
    // An unknown stored code reads back as None rather than failing.
    EXPECT_EQ(jobenum::DeinterlaceFromStoredCode(200), DeinterlaceType::None);
}

} // namespace
} // namespace korvane
