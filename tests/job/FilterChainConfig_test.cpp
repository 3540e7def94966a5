// The picture chain configured from a job: filter settings, the modes it refuses,
// rates, the inverse-telecine list, and the frame options of the command line.
#include "app/FrameOptions.h"
#include "job/FilterChainConfig.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using jobenum::DeinterlaceType;

// Describes a 720×576 source of 100 frames at rate 25, shared by the filter chain tests.
TChainSourceFacts Facts() {
    TChainSourceFacts f;
    f.VideoRate = 25;
    f.VideoCount = 100;
    f.Width = 720;
    f.Height = 576;
    return f;
}

// Job values flow into the filter settings: noise strength 7 and temporal strength 0 pass through
// unchanged. Of the two color-correction settings only the basic one is kept, giving one
// easy-method entry whose third parameter is the gamma 5.
TEST(FilterChainConfig, FilterSettingsFollowTheJob) {
    TMPEGEncodeJob job;
    job.MPEG.Video.FrameRate = 3; // 25 fps
    auto& v = job.SourceList[0].Video;
    v.EnableNoiseReduction = true;
    v.NoiseReduction = 7;
    v.NoiseReduction3D = 0;
    v.EnableDeinterlace = true;
    v.Deinterlace = DeinterlaceType::BottomFieldEx;
    v.TopFieldFirst = true;
    v.ColorCorrection.Enabled = true;
    v.ColorCorrection.Gamma = 5;
    v.ColorCorrection.EnableCustom = true; // the basic setting wins
    v.ColorCorrection.Customs.Add();
    v.AspectRatio = 8;
    const TFilterChainSettings s = FilterChainSettingsFromJob(job, Facts());
    EXPECT_EQ(s.Filter.NoiseStrength, 7);
    EXPECT_EQ(s.Filter.TemporalStrength, 0);
    EXPECT_EQ(s.Filter.EdgeHorizontal, 0);
    EXPECT_EQ(s.Filter.Deinterlace, VideoFilter_Deinterlace_BottomFieldEx);
    ASSERT_EQ(s.Filter.ColorCorrection.size(), 1u);
    EXPECT_EQ(s.Filter.ColorCorrection[0].Method, VideoFilter_ColorCorrection_Method_Easy);
    EXPECT_EQ(s.Filter.ColorCorrection[0].Params[2], 5);
    EXPECT_DOUBLE_EQ(s.SourceAspect, 0.9375);
    EXPECT_EQ(s.Rates.OutputRate, 25);
    EXPECT_EQ(s.Rates.SourceCount, 100);
}

TEST(FilterChainConfig, SceneMeasureIsDroppedWhereIPicturesCannotBeForced) {
    TMPEGEncodeJob job;
    job.MPEG.Video.FrameRate = 3;
    EXPECT_TRUE(FilterChainSettingsFromJob(job, Facts()).Filter.SceneMeasure);
    job.MPEG.Video.RateControlMode = cfg::RateControlMode::Realtime_CQ;
    EXPECT_FALSE(FilterChainSettingsFromJob(job, Facts()).Filter.SceneMeasure);
    job.MPEG.Video.RateControlMode = cfg::RateControlMode::CBR;
    job.MPEG.Video.GOP_P_FrameCount = job.MPEG.Video.GOP_B_FrameCount = 0;
    EXPECT_FALSE(FilterChainSettingsFromJob(job, Facts()).Filter.SceneMeasure);
    job.SourceList[0].Video.EnableForceIPict = true;
    EXPECT_TRUE(FilterChainSettingsFromJob(job, Facts()).Filter.SceneMeasure);
    TChainSourceFacts noVideo = Facts();
    noVideo.EncodesVideo = false;
    EXPECT_FALSE(FilterChainSettingsFromJob(job, noVideo).Filter.SceneMeasure);
}

TEST(FilterChainConfig, RefusedCombinationsNameTheMethod) {
    TMPEGEncodeJob job;
    job.MPEG.Video.FrameRate = 3;
    auto& v = job.SourceList[0].Video;
    v.EnableDeinterlace = true;
    v.Deinterlace = DeinterlaceType::Field_Double;
    v.Enable32Pulldown = true;
    // Field_Double together with 3:2 pulldown is refused while the settings are built, and the
    // message names both.
    try {
        FilterChainSettingsFromJob(job, Facts());
        FAIL();
    } catch (const EFrameMappingError& e) {
        EXPECT_STREQ(e.what(), "3:2 pulldown and Double (field) are not able to be done at the same time.");
    }
    v.Enable32Pulldown = false;
    // With pulldown off, enabling the inverse-telecine list is refused in the same way while
    // Field_Double is selected.
    v.DeinterlaceEx.Enabled = true;
    v.DeinterlaceEx.FrameList = {{0, DeinterlaceType::None, 0}};
    try {
        FilterChainSettingsFromJob(job, Facts());
        FAIL();
    } catch (const EFrameMappingError& e) {
        EXPECT_STREQ(e.what(), "You can not use Double (field) with Inverse telecine at the same time.");
    }
    v.EnableDeinterlace = false;
    // A zero FrameRate2 passes FilterChainSettingsFromJob and is refused only when TFrameMapping
    // is built from the rates. A zero frame rate is refused straight away.
    v.DeinterlaceEx.FrameRate2 = 0; // a rate factor of zero from a project
    EXPECT_THROW(TFrameMapping{FilterChainSettingsFromJob(job, Facts()).Rates}, EFrameMappingError);
    job.MPEG.Video.FrameRate = 0;
    EXPECT_THROW(FilterChainSettingsFromJob(job, Facts()), EFrameMappingError);
}

TEST(FilterChainConfig, InverseTelecineListGivesFieldsAndRepeats) {
    TMPEGEncodeJob job;
    job.MPEG.Video.FrameRate = 3;
    auto& ex = job.SourceList[0].Video.DeinterlaceEx;
    ex.Enabled = true;
    // Three list entries give a source count of 3. InverseTelecine maps an index to its entry's
    // field and method, and returns false past the end. The entry flagged 1 takes the field of the
    // entry before it.
    ex.FrameList = {
        {0, DeinterlaceType::None, 0}, {3, DeinterlaceType::TopField, 0}, {5, DeinterlaceType::None, 1}};
    const TFilterChainSettings s = FilterChainSettingsFromJob(job, Facts());
    EXPECT_TRUE(s.Rates.InverseTelecine);
    EXPECT_EQ(s.Rates.SourceCount, 3);
    int64_t field = -1;
    TVideoFilter_DeinterlaceType type = VideoFilter_Deinterlace_None;
    ASSERT_TRUE(s.InverseTelecine(1, field, type));
    EXPECT_EQ(field, 3);
    EXPECT_EQ(type, VideoFilter_Deinterlace_TopField);
    ASSERT_TRUE(s.InverseTelecine(2, field, type)); // repeat: the entry before
    EXPECT_EQ(field, 3);
    EXPECT_FALSE(s.InverseTelecine(3, field, type));
}

TEST(FrameOptions, TakenFromTheArgumentsAndWrittenIntoTheJob) {
    std::vector<std::string> args = {"in.avi",  "--size", "352x240",    "--arrange",  "letterbox", "--clip",
                                     "8,2,8,0", "--rate", "30000/1001", "--pulldown", "--first",   "3"};
    TFrameOptions o;
    std::string error;
    // TakeFrameOptions removes the options it knows from args and keeps the rest in order.
    // ApplyFrameOptions then writes the taken options into the job.
    ASSERT_TRUE(TakeFrameOptions(args, o, error)) << error;
    EXPECT_EQ(args, (std::vector<std::string>{"in.avi", "--first", "3"}));
    TMPEGEncodeJob job;
    ApplyFrameOptions(o, job);
    const auto& v = job.SourceList[0].Video;
    EXPECT_EQ(job.MPEG.Video.Width, 352);
    EXPECT_EQ(job.MPEG.Video.Height, 240);
    // "30000/1001" becomes frame-rate code 4, and the first two --clip numbers are the left and
    // top margins.
    EXPECT_EQ(job.MPEG.Video.FrameRate, 4);
    EXPECT_EQ(v.ImageArrange.ArrangeType, jobenum::ImageArrangeType::FullScreen_KeepAspectRatio);
    EXPECT_TRUE(v.Clipping.Enabled);
    EXPECT_EQ(v.Clipping.Left, 8);
    EXPECT_EQ(v.Clipping.Top, 2);
    EXPECT_TRUE(v.Enable32Pulldown);

    // A second call replaces the earlier arrangement: "custom=WxH" selects the centred forced
    // image size with that width.
    args = {"--arrange", "custom=200x100"};
    ASSERT_TRUE(TakeFrameOptions(args, o, error)) << error;
    ApplyFrameOptions(o, job);
    EXPECT_EQ(v.ImageArrange.ArrangeType, jobenum::ImageArrangeType::Center_ForceImageSize);
    EXPECT_EQ(v.ImageArrange.Width, 200);

    // Each list must be refused with an error text: a zero or missing size part, three clip
    // values, a negative clip, a 0, 31 or zero-denominator rate, unknown arrangements, and --size
    // with no value. A fresh TFrameOptions is used for each.
    for (std::vector<std::string> bad : {std::vector<std::string>{"--size", "0x240"},
                                         {"--size", "352"},
                                         {"--clip", "1,2,3"},
                                         {"--clip", "1,-2,3,4"},
                                         {"--rate", "0/1"},
                                         {"--rate", "31/1"},
                                         {"--rate", "25/0"},
                                         {"--arrange", "sideways"},
                                         {"--arrange", "fill=10x10"},
                                         {"--size"}}) {
        TFrameOptions x;
        EXPECT_FALSE(TakeFrameOptions(bad, x, error)) << bad[0];
        EXPECT_FALSE(error.empty());
    }
}

} // namespace
} // namespace korvane
