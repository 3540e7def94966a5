// Inverse telecine over material telecined by ffmpeg: the fit must find the cadence
// and the frame list must give back the original progressive pictures, byte for
// byte, as ffmpeg decodes them from the 24p source.
#include "base/MPEGError.h"
#include "filters/Ivtc.h"
#include "job/EncodeRun.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"
#include "sources/DIB.h"
#include "sources/VideoReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace korvane {
namespace {

constexpr int W = 96, H = 64;
constexpr size_t kFrameBytes = size_t(W) * H * 3;
using Frames = std::vector<std::vector<uint8_t>>;

// Raw bgr24 pictures from an ffmpeg filter graph over a test source (planar RGB
// before any field work, so that telecine copies fields exactly).
Frames Make(const test::ScratchDir& dir, const std::string& source, const std::string& filters) {
    const std::string out = dir.File("part.raw");
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-vf",
                              "format=gbrp" + (filters.empty() ? std::string() : "," + filters), "-f",
                              "rawvideo", "-pix_fmt", "bgr24", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto bytes = test::ReadFileBytes(out);
    Frames frames;
    for (size_t at = 0; at + kFrameBytes <= bytes.size(); at += kFrameBytes)
        frames.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + kFrameBytes));
    return frames;
}

std::string Film() {
    return "testsrc2=size=" + std::to_string(W) + "x" + std::to_string(H) + ":rate=24000/1001";
}
std::string Trim(int first, int count) {
    return "trim=start_frame=" + std::to_string(first) + ":end_frame=" + std::to_string(first + count) +
           ",setpts=PTS-STARTPTS";
}

// The frames as a lossless 29.97 fps AVI our reader opens.
std::string Encode(const test::ScratchDir& dir, const Frames& frames, const std::string& name) {
    std::vector<uint8_t> all;
    for (const auto& f : frames)
        all.insert(all.end(), f.begin(), f.end());
    test::WriteFileBytes(dir.File("all.raw"), all);
    const std::string out = dir.File(name);
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgr24", "-s",
                              std::to_string(W) + "x" + std::to_string(H), "-r", "30000/1001", "-i",
                              dir.File("all.raw"), "-c:v", "ffv1", "-pix_fmt", "bgr0", out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return out;
}

std::vector<uint8_t> Packed(const TDIB& image) {
    std::vector<uint8_t> out;
    for (int32_t r = 0; r < image.Height(); ++r) {
        const uint8_t* row = image.ScanLine(r);
        out.insert(out.end(), row, row + image.Width() * 3);
    }
    return out;
}

struct Result {
    int32_t rate1 = 0, rate2 = 0;
    std::vector<int> matched; // index into the originals of each output picture, -1 when none
    std::vector<TDeinterlaceFrameEntry> list;
};

Result Analyse(const std::string& file, bool topFieldFirst, jobenum::AutoType kind, const Frames& originals,
               const std::string& cacheFolder, int64_t* measured = nullptr) {
    TVideoReader reader(file);
    EXPECT_TRUE(reader.CanDecode());
    reader.TopFieldFirst = topFieldFirst;
    TMPEGEncodeJob_Source_Video_DeinterlaceEx settings;
    settings.Enabled = true;
    settings.AutoType = kind;
    settings.AutoDeinterlaceType = jobenum::AutoDeinterlaceType::Force;
    settings.AutoForceDeinterlaceType = jobenum::DeinterlaceType::None;
    const int64_t m = RunInverseTelecine(reader, settings, cacheFolder);
    if (measured) *measured = m;
    Result res;
    res.rate1 = settings.FrameRate1;
    res.rate2 = settings.FrameRate2;
    res.list = settings.FrameList;
    TDIB image;
    for (int64_t n = 0; n < int64_t(settings.FrameList.size()); ++n) {
        EXPECT_TRUE(ReadInverseTelecinePicture(reader, settings, n, image));
        const auto packed = Packed(image);
        int found = -1;
        for (size_t i = 0; i < originals.size() && found < 0; ++i)
            if (originals[i] == packed) found = int(i);
        res.matched.push_back(found);
    }
    return res;
}

// Every original in [from, to) is delivered exactly once, and the delivered originals
// come in order; repeats of the picture just delivered are allowed when allowRepeats.
void ExpectRecovered(const Result& r, int from, int to, bool allowRepeats) {
    std::vector<int> delivered;
    for (int m : r.matched)
        if (m >= 0 && (delivered.empty() || m != delivered.back() || !allowRepeats)) delivered.push_back(m);
    for (size_t i = 1; i < delivered.size(); ++i)
        EXPECT_LT(delivered[i - 1], delivered[i]) << "output out of order or repeated at " << i;
    for (int want = from; want < to; ++want)
        EXPECT_EQ(std::count(delivered.begin(), delivered.end(), want), 1) << "original " << want;
}

struct FilmCase {
    const char* name;
    const char* telecine;
    bool topFieldFirst;
};

class IvtcFilm : public ::testing::TestWithParam<FilmCase> {};

TEST_P(IvtcFilm, RecoversEveryOriginalFrameOnce) {
    test::ScratchDir dir;
    constexpr int kCount = 40;
    const Frames originals = Make(dir, Film(), Trim(0, kCount));
    const Frames telecined = Make(dir, Film(), Trim(0, kCount) + "," + GetParam().telecine);
    ASSERT_EQ(originals.size(), size_t(kCount));
    ASSERT_EQ(telecined.size(), size_t(kCount * 5 / 4));
    const std::string file = Encode(dir, telecined, "film.avi");
    const Result r = Analyse(file, GetParam().topFieldFirst, jobenum::AutoType::T24fps_Interlace, originals,
                             dir.File("cache/"));
    EXPECT_EQ(r.rate1, 4);
    EXPECT_EQ(r.rate2, 5);
    // One period (4 pictures) of slack at each end.
    ExpectRecovered(r, 4, kCount - 4, false);
    int exact = 0;
    for (int m : r.matched)
        exact += m >= 0;
    EXPECT_GE(exact, kCount - 8);
}

INSTANTIATE_TEST_SUITE_P(Cadences, IvtcFilm,
                         ::testing::Values(FilmCase{"Top23", "telecine=first_field=top:pattern=23", true},
                                           FilmCase{"Bottom23", "telecine=first_field=bottom:pattern=23",
                                                    false},
                                           FilmCase{"Top32", "telecine=first_field=top:pattern=32", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ivtc, CadenceBreakInTheMiddle) {
    test::ScratchDir dir;
    const Frames originals = Make(dir, Film(), Trim(0, 46));
    // 22 frames make 27.5 telecined pictures: the second stretch restarts the cadence
    // out of step with the first.
    Frames all = Make(dir, Film(), Trim(0, 22) + ",telecine=pattern=23");
    const Frames second = Make(dir, Film(), Trim(22, 24) + ",telecine=pattern=23");
    all.insert(all.end(), second.begin(), second.end());
    const std::string file = Encode(dir, all, "break.avi");
    const Result r = Analyse(file, true, jobenum::AutoType::T24fps_Interlace, originals, dir.File("cache/"));
    EXPECT_EQ(r.rate1, 4);
    EXPECT_EQ(r.rate2, 5);
    // Slack of one period at the ends and around the break.
    ExpectRecovered(r, 4, 18, false);
    ExpectRecovered(r, 26, 42, false);
}

// Film, then true interlaced video, then film again.
struct MixedCase {
    const char* name;
    jobenum::AutoType kind;
    int32_t rate1, rate2;
    bool stillVideo; // the video stretch barely moves: its pictures are not checked
    bool topFieldFirst = true;
};

class IvtcMixed : public ::testing::TestWithParam<MixedCase> {};

TEST_P(IvtcMixed, FilmFramesOnceAndVideoPicturesKept) {
    const MixedCase& c = GetParam();
    test::ScratchDir dir;
    Frames originals = Make(dir, Film(), Trim(0, 48));
    // Every field from its own instant of a 59.94 fps source. A still stretch (blurred
    // fields of a slow pattern) has no motion at all, but a scene cut of great motion
    // and little combing into it: that one position must not sway the fit elsewhere.
    const std::string video60 =
        c.stillVideo ? "testsrc=size=" + std::to_string(W) + "x" + std::to_string(H) + ":rate=60000/1001"
                     : "testsrc2=size=" + std::to_string(W) + "x" + std::to_string(H) + ":rate=60000/1001";
    const Frames video =
        Make(dir, video60,
             c.stillVideo ? "trim=start_frame=0:end_frame=30,interlace=scan=tff"
                          : "trim=start_frame=60:end_frame=90,setpts=PTS-STARTPTS,interlace=lowpass=0:scan=" +
                                std::string(c.topFieldFirst ? "tff" : "bff"));
    ASSERT_EQ(video.size(), 15u);
    const std::string telecine =
        c.topFieldFirst ? ",telecine=pattern=23" : ",telecine=first_field=bottom:pattern=32";
    Frames all = Make(dir, Film(), Trim(0, 24) + telecine);
    all.insert(all.end(), video.begin(), video.end());
    const Frames second = Make(dir, Film(), Trim(24, 24) + telecine);
    all.insert(all.end(), second.begin(), second.end());
    originals.insert(originals.end(), video.begin(), video.end()); // originals 48..62 are the video
    const std::string file = Encode(dir, all, "mixed.avi");
    const Result r = Analyse(file, c.topFieldFirst, c.kind, originals, dir.File("cache/"));
    EXPECT_EQ(r.rate1, c.rate1);
    EXPECT_EQ(r.rate2, c.rate2);
    // A picture shown twice in a row (a repeat entry, or a film frame that the 30 fps
    // rate has to show twice) counts once.
    std::vector<int> order;
    for (int m : r.matched)
        if (m >= 0 && (order.empty() || order.back() != m)) order.push_back(m);
    std::string seen;
    for (int m : order)
        seen += std::to_string(m) + " ";
    SCOPED_TRACE(seen);
    // In source order: film 0..23, video 48..62, film 24..47.
    const auto rank = [](int m) { return m < 24 ? m : m < 48 ? m + 100 : m + 24; };
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_LT(rank(order[i - 1]), rank(order[i])) << "at " << i;
    // One period of slack where each film stretch begins and ends.
    for (int f = 0; f < 48; ++f) {
        if ((f >= 4 && f < 20) || (f >= 28 && f < 44)) {
            EXPECT_EQ(std::count(order.begin(), order.end(), f), 1) << "film frame " << f;
        }
    }
    if (!c.stillVideo) {
        for (int v = 48; v < 63; ++v) {
            EXPECT_EQ(std::count(order.begin(), order.end(), v), 1) << "video picture " << v - 48;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IvtcMixed,
    ::testing::Values(MixedCase{"FieldRate", jobenum::AutoType::T60fps_24_30fps, 2, 1, false},
                      MixedCase{"FrameRate", jobenum::AutoType::T30fps_Interlace, 1, 1, false},
                      MixedCase{"FrameRateStillVideo", jobenum::AutoType::T30fps_Interlace, 1, 1, true},
                      MixedCase{"FieldRateBottomFirst32", jobenum::AutoType::T60fps_24_30fps, 2, 1, false,
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Ivtc, SecondAnalysisReusesTheCache) {
    test::ScratchDir dir;
    const Frames originals = Make(dir, Film(), Trim(0, 20));
    const std::string file = Encode(dir, Make(dir, Film(), Trim(0, 20) + ",telecine=pattern=23"), "c.avi");
    int64_t first = -1, second = -1;
    const Result a =
        Analyse(file, true, jobenum::AutoType::T24fps_Interlace, originals, dir.File("cache/"), &first);
    const Result b =
        Analyse(file, true, jobenum::AutoType::T24fps_Interlace, originals, dir.File("cache/"), &second);
    EXPECT_EQ(first, 2 * 25 - 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(a.list, b.list);
    // Another field order is another key: measured afresh.
    int64_t third = -1;
    Analyse(file, false, jobenum::AutoType::T24fps_Interlace, originals, dir.File("cache/"), &third);
    EXPECT_EQ(third, 2 * 25 - 1);
}

// The encode run analyses a job that asks for inverse telecine and encodes the film
// pictures at the film rate.
TEST(Ivtc, EncodeRunTurnsTelecinedVideoIntoFilmRateMPEG) {
    test::ScratchDir dir;
    constexpr int kCount = 40;
    const Frames originals = Make(dir, Film(), Trim(0, kCount));
    const std::string file =
        Encode(dir, Make(dir, Film(), Trim(0, kCount) + ",telecine=pattern=23"), "run.avi");
    // The measures go to a cache folder of the test's own.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    ::setenv("XDG_CONFIG_HOME", dir.File("cfg").c_str(), 1);
    struct Restore {
        bool had;
        std::string value;
        ~Restore() { had ? ::setenv("XDG_CONFIG_HOME", value.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME"); }
    } restore{oldConfig != nullptr, savedConfig};

    TMPEGEncodeJob job;
    job.MPEG.Video.Width = W;
    job.MPEG.Video.Height = H;
    job.MPEG.Video.FrameRate = framerate::ValueForRate(24000.0L / 1001);
    job.MPEG.Video.RateControlMode = cfg::RateControlMode::CQ;
    job.MPEG.Video.CQ_MaxBitRate = 1800000;
    job.MPEG.Video.MaxBitRate = 1800000;
    job.MPEG.OutputStreamType = cfg::OutputStreamType::VideoOnly;
    auto& video = job.FirstSource().Video;
    video.SourceFileName = file;
    video.TopFieldFirst = true;
    video.ImageArrange.ArrangeType = jobenum::ImageArrangeType::Center; // the picture as it is
    video.DeinterlaceEx.Enabled = true;
    video.DeinterlaceEx.AutoProcess = true;
    video.DeinterlaceEx.AutoType = jobenum::AutoType::T24fps_Interlace;
    video.DeinterlaceEx.AutoDeinterlaceType = jobenum::AutoDeinterlaceType::Force;
    video.DeinterlaceEx.AutoForceDeinterlaceType = jobenum::DeinterlaceType::None;
    job.OutputFileName = dir.File("film.m1v");
    TEncodeRunOptions options;
    options.TempFolderName = dir.File("");
    const TEncodeRunResult r = EncodeMPEG(job, options);
    EXPECT_EQ(r.OutputFrameCount, kCount);
    EXPECT_EQ(r.FramesEncoded, kCount);

    const std::string probe = test::Probe(
        job.OutputFileName, {"-count_frames", "-show_entries", "stream=r_frame_rate,nb_read_frames"});
    EXPECT_NE(probe.find("r_frame_rate=24000/1001"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(kCount)), std::string::npos) << probe;
    // Each decoded picture is its film frame (lossy coding: PSNR), not a combed mix.
    const std::vector<uint8_t> decoded = test::DecodeToRaw(job.OutputFileName, "bgr24");
    ASSERT_EQ(decoded.size(), kFrameBytes * kCount);
    for (int i = 0; i < kCount; ++i) {
        const double own =
            test::Psnr(decoded.data() + kFrameBytes * size_t(i), originals[size_t(i)].data(), kFrameBytes);
        EXPECT_GT(own, 24.0) << "picture " << i;
        if (i + 1 < kCount) {
            const double next = test::Psnr(decoded.data() + kFrameBytes * size_t(i),
                                           originals[size_t(i + 1)].data(), kFrameBytes);
            EXPECT_GT(own, next + 3.0) << "picture " << i;
        }
    }
    // The run measured into the cache folder; the next run finds it there.
    EXPECT_TRUE(std::filesystem::exists(dir.File("cfg")));
}

// The run's preparation step: when it analyses, what it leaves in the job copy, and a stop.
TEST(Ivtc, PreparationAnalysesOnlyWhenTheJobAsks) {
    test::ScratchDir dir;
    const std::string file = Encode(dir, Make(dir, Film(), Trim(0, 20) + ",telecine=pattern=23"), "prep.avi");
    const auto job = [&](bool enabled, bool autoProcess, size_t listEntries) {
        TMPEGEncodeJob j;
        auto& v = j.FirstSource().Video;
        v.SourceFileName = file;
        v.DeinterlaceEx.Enabled = enabled;
        v.DeinterlaceEx.AutoProcess = autoProcess;
        v.DeinterlaceEx.FrameList.resize(listEntries);
        return j;
    };
    struct Case {
        bool enabled, autoProcess;
        size_t listEntries;
        bool runs;
    };
    int index = 0;
    for (const Case& c : {Case{false, true, 0, false}, Case{true, false, 3, false},
                          Case{true, false, 0, true}, Case{true, true, 3, true}}) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.autoProcess << c.listEntries);
        TMPEGEncodeJob copy = job(c.enabled, c.autoProcess, c.listEntries);
        std::vector<uint8_t> userCache;
        std::vector<std::string> status;
        TIvtcPrepareHooks hooks;
        hooks.CacheFolder = dir.File("cache" + std::to_string(index++) + "/"); // each measures afresh
        hooks.OnStatus = [&](const std::string& s) { status.push_back(s); };
        hooks.UserCache = &userCache;
        EXPECT_EQ(PrepareInverseTelecine(copy, hooks), c.runs);
        const auto& it = copy.FirstSource().Video.DeinterlaceEx;
        if (c.runs) {
            EXPECT_FALSE(it.AutoProcess);
            EXPECT_TRUE(it.FrameListActive());
            EXPECT_EQ(it.FrameList.size(), 20u);
            EXPECT_FALSE(userCache.empty());
            EXPECT_EQ(userCache, it.Cache);
            ASSERT_FALSE(status.empty());
            // The last report is the whole pass.
            EXPECT_EQ(status.back(), "Processing inverse telecine (49/49  100% done)");
        } else {
            EXPECT_EQ(it.FrameList.size(), c.listEntries);
            EXPECT_TRUE(userCache.empty());
            EXPECT_TRUE(status.empty());
        }
    }
    // A stop during the measuring pass ends the step with the abort exception.
    std::atomic<bool> abort{true};
    TMPEGEncodeJob copy = job(true, true, 0);
    TIvtcPrepareHooks hooks;
    hooks.CacheFolder = dir.File("other-cache/");
    hooks.Abort = &abort;
    EXPECT_THROW(PrepareInverseTelecine(copy, hooks), EAbort);
    EXPECT_TRUE(copy.FirstSource().Video.DeinterlaceEx.AutoProcess);
}

// At 1080 lines a fully combed picture sums past 32 bits: the stored measure is capped,
// never wrapped to a negative value that would read as "not measured".
TEST(Ivtc, MeasuresOfLargeCombedPicturesAreCapped) {
    test::ScratchDir dir;
    const std::string file = dir.File("comb.avi");
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                              "nullsrc=s=1920x1080:r=30000/1001,format=gray,geq=lum='255*mod(Y+N,2)'",
                              "-frames:v", "2", "-c:v", "ffv1", "-pix_fmt", "bgr0", file});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    TVideoReader reader(file);
    ASSERT_TRUE(reader.CanDecode());
    ASSERT_EQ(reader.LastFrame(), 1);
    TProcess24fpsAnalyzeData analysis(reader, nullptr, "");
    TProcess24fpsData fit;
    TIvtcParameters p;
    p.Count = 3;
    fit.Run(p, analysis);
    // Rows of 0 and 255 in turn: 239^2 per byte over 1078 rows of 5760 bytes, / 128.
    EXPECT_EQ(analysis.Flicker(0), kIvtcMeasureCap);
    EXPECT_EQ(analysis.Flicker(2), kIvtcMeasureCap);
    // The frames are each other's row shift, so the woven picture is flat.
    EXPECT_EQ(analysis.Flicker(1), 0);
    // The next frame's rows of the same parity differ by 255 everywhere: 540 rows.
    EXPECT_EQ(analysis.Motion(2), int32_t(uint64_t(540) * 5760 * 239 * 239 / 128));
    EXPECT_EQ(fit.Cost(0), int64_t(kIvtcMeasureCap));
    EXPECT_EQ(fit.Cost(2), int64_t(kIvtcMeasureCap) - analysis.Motion(2) / 16);
}

TEST(Ivtc, CommandLinePrintsPatternRateAndList) {
    test::ScratchDir dir;
    const std::string file = Encode(dir, Make(dir, Film(), Trim(0, 20) + ",telecine=pattern=23"), "cli.avi");
    const auto r = test::Run({"env", "XDG_CONFIG_HOME=" + dir.File("cfg"), test::Tool("korvane-cli"), "ivtc",
                              file, "--list", dir.File("list.txt")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Pattern: 1010010100"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Frame rate: 4/5"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Pictures: 20"), std::string::npos) << r.output;
    const auto list = test::ReadFileBytes(dir.File("list.txt"));
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 20);
}

} // namespace
} // namespace korvane
