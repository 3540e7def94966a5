// The DVD-Video settings: templates, and the system stream type value that
// appears in a file only when chosen.
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "system/DVDRules.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

std::string TextForm(const TMPEGConfig& c) {
    const auto bytes = SaveObjectToBytes(c, TJobFileKind::Settings, true);
    return std::string(bytes.begin(), bytes.end());
}

TEST(DVDTemplates, NamesValuesAndRules) {
    struct Case {
        bool pal, wide;
        const char* display;
        int32_t height, rateCode, aspect, groupMost;
    };
    const Case cases[] = {
        {false, false, "DVD NTSC", 480, 4, 2, 18},
        {false, true, "DVD NTSC 16:9", 480, 4, 3, 18},
        {true, false, "DVD PAL", 576, 3, 2, 15},
        {true, true, "DVD PAL 16:9", 576, 3, 3, 15},
    };
    for (const auto& c : cases) {
        TMPEGConfig config;
        MakeDVDTemplate(config, c.pal, c.wide);
        EXPECT_EQ(config.GetTemplateDisplayName(), c.display);
        EXPECT_EQ(BuiltInTemplateDisplayName(config.Text), c.display);
        EXPECT_EQ(config.Video.Height, c.height);
        EXPECT_EQ(config.Video.FrameRate, c.rateCode);
        EXPECT_EQ(config.Video.AspectRatio, c.aspect);
        EXPECT_EQ(config.Video.VideoFormat, c.pal ? 1 : 2);
        EXPECT_EQ(config.Audio.SamplingFrequency, 48000);
        EXPECT_EQ(config.System.StreamType, cfg::SystemStreamType::DVD);
        EXPECT_TRUE(config.System.StreamType_ReadOnly);
        // The template's video passes the disc rules; its group length
        // (I, then P pictures each with two B pictures, two leading B pictures) too.
        EXPECT_NO_THROW(CheckDVDVideo(config.Video.Width, config.Video.Height, config.Video.FrameRate, true,
                                      config.Video.MaxBitRate));
        const int32_t b = config.Video.GOP_B_FrameCount;
        EXPECT_EQ(config.Video.GOP_P_FrameCount * (b + 1) + 1 + b, c.groupMost);
        // Saved and loaded, it is the same DVD setting.
        const std::string text = TextForm(config);
        EXPECT_NE(text.find("MPEGSystemEncoder_StreamType_DVD"), std::string::npos);
        TMPEGConfig back;
        LoadObjectFromBytes(back, TJobFileKind::Settings,
                            SaveObjectToBytes(config, TJobFileKind::Settings, false));
        EXPECT_EQ(back.System.StreamType, cfg::SystemStreamType::DVD);
        EXPECT_EQ(back.GetTemplateDisplayName(), c.display);
    }
}

TEST(DVDTemplates, OtherSettingsNeverMentionTheNewType) {
    TMPEGConfig config;
    for (auto type : {cfg::SystemStreamType::MPEG1, cfg::SystemStreamType::MPEG2_Program,
                      cfg::SystemStreamType::MPEG2_SuperVideoCD_VBR}) {
        config.System.StreamType = type;
        EXPECT_EQ(TextForm(config).find("DVD"), std::string::npos);
    }
}

} // namespace
} // namespace korvane
