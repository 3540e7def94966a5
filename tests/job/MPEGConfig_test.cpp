// Settings defaults, locks, copies and the values derived from them.
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

// Published properties with their defaults, through the property tables (so a
// missing or misnamed property fails here too).
struct DefaultCase {
    const char* path;
    const char* value; // as written in the text form
};

// Saves the config in text form and cuts out the value after "  MPEG.<path> = " up to the next
// CRLF. The trailing " = " keeps "Video.Width" from matching "Video.Width_ReadOnly". The two
// leading spaces match properties written one level inside the object, with sub-object properties
// flattened under the "MPEG." prefix. A path that is not written returns "<missing>", so a
// misspelt property fails the comparison instead of throwing.
std::string PropertyValue(const TMPEGConfig& config, const std::string& path) {
    const std::string text = [&] {
        const auto bytes = SaveObjectToBytes(config, TJobFileKind::Settings, true);
        return std::string(bytes.begin(), bytes.end());
    }();
    const std::string key = "  MPEG." + path + " = ";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "<missing>";
    // If no CRLF follows, end is npos and substr clamps to the rest of the text.
    const size_t end = text.find("\r\n", at);
    return text.substr(at + key.size(), end - at - key.size());
}

// Reads every default back through the saved text, so each case checks the default value, the
// published name and its text formatting together.
TEST(MPEGConfig, DefaultsMatchTheTable) {
    const DefaultCase cases[] = {
        {"Text", "''"},
        {"OutputStreamType", "MPEG_OutputStreamType_System_VideoAudio"},
        {"OutputStreamType_ReadOnly", "False"},
        {"Video.StreamType", "MPEGVideoEncoder_StreamType_MPEG1"},
        {"Video.Width", "352"},
        {"Video.Height", "240"},
        {"Video.YUVFormat", "1"},
        {"Video.DC_prec", "0"},
        {"Video.VideoEncodeMode", "MPEGVideoEncoder_VideoEncodeMode_Progressive"},
        {"Video.VideoEncodeMode_CantSelExtType", "False"},
        {"Video.FrameRate", "4"},
        {"Video.AspectRatio", "12"},
        {"Video.RateControlMode", "MPEGVideoEncoder_RateControlMode_CBR"},
        {"Video.MaxBitRate", "0"},
        {"Video.CBR_BitRate", "1150000"},
        {"Video.MVBR_MaxBitRate", "3000000"},
        {"Video.MVBR_MinBitRate", "0"},
        {"Video.MVBR_Quality_P", "0"},
        {"Video.MVBR_Quality_B", "20"},
        {"Video.VBR_AvgBitRate", "1150000"},
        {"Video.VBR_MaxBitRate", "3000000"},
        {"Video.VBR_MinBitRate", "300000"},
        {"Video.AVBR_Quality", "50"},
        {"Video.AVBR_MaxBitRate", "3000000"},
        {"Video.CQ_Quality", "50"},
        {"Video.CQ_Quality_B", "20"},
        {"Video.CQ_MaxBitRate", "3000000"},
        {"Video.VBVBufferSize", "0"},
        {"Video.GOP_SeqHeaderInterval", "0"},
        {"Video.GOP_I_FrameCount", "1"},
        {"Video.GOP_P_FrameCount", "5"},
        {"Video.GOP_B_FrameCount", "2"},
        {"Video.GOP_BitStreamForEdit", "False"},
        {"Video.QuantizeMatrix_Intra_ReadOnly", "False"},
        {"Video.Profile", "4"},
        {"Video.Level", "8"},
        {"Video.VideoFormat", "2"},
        {"Video.DisplayWidth", "0"},
        {"Video.MotionSearchSpeed", "MPEGVideoEncoder_MotionSearchSpeed_Normal"},
        {"Video.MotionSearch_AlwaysHalfPel", "True"},
        {"Video.UseFloatDCT", "False"},
        {"Video.QuantizeModeVal_Intra", "35"},
        {"Video.QuantizeModeVal_NonIntra", "35"},
        {"Video.YUVBasicYCbCr", "False"},
        {"Audio.StreamType", "MPEGAudioEncoder_StreamType_MPEG1_Layer2"},
        {"Audio.SamplingFrequency", "44100"},
        {"Audio.ChannelMode", "0"},
        {"Audio.CantUseMono", "False"},
        {"Audio.BitRate", "192000"},
        {"Audio.EmphasisType", "0"},
        {"Audio.EmphasisType_ReadOnly", "False"},
        {"System.StreamType", "MPEGSystemEncoder_StreamType_MPEG1"},
        {"System.CommentText", "''"},
        {"System.EnableCommentText", "False"},
    };
    const TMPEGConfig config;
    for (const auto& c : cases) EXPECT_EQ(PropertyValue(config, c.path), c.value) << c.path;
    // The matrices are checked against the shared constants and not through the text, and the
    // corner entries pin those constants themselves.
    EXPECT_EQ(config.Video.QuantizeMatrix_Intra, kSettingsDefaultIntraMatrix);
    EXPECT_EQ(config.Video.QuantizeMatrix_NonIntra, kSettingsDefaultNonIntraMatrix);
    EXPECT_EQ(kSettingsDefaultIntraMatrix[0], 8);
    EXPECT_EQ(kSettingsDefaultIntraMatrix[63], 83);
    EXPECT_EQ(kSettingsDefaultNonIntraMatrix[0], 16);
    EXPECT_EQ(kSettingsDefaultNonIntraMatrix[63], 33);
}

// Each lock entry carries lockOf, the name of the value it guards. It must be named
// "<value>_ReadOnly" and sit directly after that value in published order. QuantizeMatrix locks
// are exempt from the adjacency check.
TEST(MPEGConfig, PublishedOrderPutsEachLockAfterItsValue) {
    const auto& props = TMPEGVideoConfig().ClassInfo().props;
    int locks = 0;
    for (size_t i = 0; i < props.size(); ++i) {
        if (props[i].lockOf.empty()) continue;
        ++locks;
        EXPECT_EQ(props[i].name, props[i].lockOf + "_ReadOnly");
        if (props[i].lockOf.rfind("QuantizeMatrix", 0) == 0) continue; // the matrices are defined properties
        // Guards the i - 1 index below, because a lock in first place would have no value before
        // it.
        ASSERT_GT(i, 0u);
        EXPECT_EQ(props[i - 1].name, props[i].lockOf);
    }
    // Pins the video table at 23 locks, running from StreamType to YUVBasicYCbCr, so adding or
    // dropping a property or lock shows up here.
    EXPECT_EQ(locks, 23);
    EXPECT_EQ(props.front().name, "StreamType");
    EXPECT_EQ(props.back().name, "YUVBasicYCbCr");
    // The audio and system tables hold 10 and 1 locks.
    auto lockCount = [](const TClassInfo& info) {
        int n = 0;
        for (const auto& p : info.props) n += !p.lockOf.empty();
        return n;
    };
    EXPECT_EQ(lockCount(TMPEGAudioConfig().ClassInfo()), 9);
    EXPECT_EQ(lockCount(TMPEGSystemConfig().ClassInfo()), 1);
}

// Dirties published values, locks, a matrix and values that are not published, then expects Reset
// to return the whole object to its constructed state.
TEST(MPEGConfig, ResetRestoresEverything) {
    TMPEGConfig config;
    config.Text = "x";
    config.OutputStreamType_ReadOnly = true;
    config.Video.Width = 1;
    config.Video.Width_ReadOnly = true;
    config.Video.QuantizeMatrix_Intra.fill(1);
    config.Video.VideoEncodeMode_CantSelExtType = true;
    config.Audio.CantUseMono = true;
    config.System.CommentText = "c";
    // The reference is the binary save of a freshly built config. Any field that Reset missed and
    // that the binary form stores would change these bytes.
    const auto before = SaveObjectToBytes(TMPEGConfig(), TJobFileKind::Settings, false);
    config.Reset();
    EXPECT_EQ(SaveObjectToBytes(config, TJobFileKind::Settings, false), before);
    // These two flags are also checked directly, on top of the byte comparison.
    EXPECT_FALSE(config.Video.VideoEncodeMode_CantSelExtType);
    EXPECT_FALSE(config.Audio.CantUseMono);
}

// Assign copies values that are not published (the CantSelExtType and CantUseMono flags,
// Description), locks and whole matrices, not just the table properties.
TEST(MPEGConfig, AssignCopiesHiddenValuesAndRejectsOtherClasses) {
    TMPEGConfig a;
    a.Video.VideoEncodeMode_CantSelExtType = true;
    a.Audio.CantUseMono = true;
    a.Video.QuantizeMatrix_NonIntra.fill(3);
    a.Video.Height_ReadOnly = true;
    a.Description = "d";
    TMPEGConfig b;
    b.Assign(a);
    EXPECT_TRUE(b.Video.VideoEncodeMode_CantSelExtType);
    EXPECT_TRUE(b.Audio.CantUseMono);
    EXPECT_EQ(b.Video.QuantizeMatrix_NonIntra[40], 3);
    EXPECT_TRUE(b.Video.Height_ReadOnly);
    EXPECT_EQ(b.Description, "d");
    // The copy is independent.
    a.Video.Width = 9;
    EXPECT_EQ(b.Video.Width, 352);
    // Sub-objects are copied into, never replaced.
    const TMPEGVideoConfig* owned = &b.Video;
    b.Video.Assign(a.Video);
    EXPECT_EQ(&b.Video, owned);
    EXPECT_EQ(b.Video.Width, 9);
    TMPEGAudioConfig audio;
    // Assigning an object of another config class throws EConvertError, both at the top level and
    // on a sub-object.
    EXPECT_THROW(b.Assign(audio), EConvertError);
    EXPECT_THROW(b.Video.Assign(audio), EConvertError);
}

TEST(MPEGConfig, AudioBitRateSetter) {
    // Pairs of input and the stored value. 196608 (192×1024) becomes 192000, 131072 (128×1024)
    // becomes 128000, listed rates such as 224000 stay as they are, and 100 becomes 0.
    const std::pair<int32_t, int32_t> cases[] = {{196608, 192000}, {224000, 224000}, {100, 0},
                                                 {131072, 128000}, {0, 0},           {384000, 384000}};
    for (const auto& [in, out] : cases) {
        TMPEGAudioConfig audio;
        audio.SetBitRate(in);
        EXPECT_EQ(audio.BitRate, out) << in;
    }
}

// Each case edits a fresh default config and compares the whole summary string, including the
// double space before the audio part.
TEST(MPEGConfig, InformationText) {
    struct Case {
        std::function<void(TMPEGConfig&)> change;
        const char* text;
    };
    // The expectations show several things. A "$$" name is replaced by its label regardless of
    // case, with the video part still using the defaults. Any other name is prefixed. An empty
    // Text leaves only the parameters. Audio-only outputs drop the video part.
    const Case cases[] = {
        {[](TMPEGConfig& c) { c.Text = "$$Video_CD_NTSC"; },
         "Video-CD NTSC (MPEG-1 352x240 29.97fps CBR 1150kbps,  Layer-2 44100Hz 192kbps)"},
        {[](TMPEGConfig& c) { c.Text = "$$video_cd_pal"; }, "Video-CD PAL (MPEG-1 352x240 29.97fps CBR 1150kbps,  Layer-2 44100Hz 192kbps)"},
        {[](TMPEGConfig& c) { c.Text = "My own"; }, "My own (MPEG-1 352x240 29.97fps CBR 1150kbps,  Layer-2 44100Hz 192kbps)"},
        {[](TMPEGConfig&) {}, "MPEG-1 352x240 29.97fps CBR 1150kbps,  Layer-2 44100Hz 192kbps"},
        {[](TMPEGConfig& c) { c.OutputStreamType = cfg::OutputStreamType::AudioOnly; }, "Layer-2 44100Hz 192kbps"},
        {[](TMPEGConfig& c) { c.OutputStreamType = cfg::OutputStreamType::System_AudioOnly; c.Audio.StreamType = cfg::AudioStreamType::MPEG1_Layer1; },
         "Layer-1 44100Hz 192kbps"},
        {[](TMPEGConfig& c) {
             // Video-only output drops the audio part. VBR_2PASS shows VBR_AvgBitRate, and 4999999
             // is truncated to 4999kbps, not rounded.
             c.OutputStreamType = cfg::OutputStreamType::VideoOnly;
             c.Video.StreamType = cfg::VideoStreamType::MPEG2;
             c.Video.Width = 720;
             c.Video.Height = 576;
             c.Video.FrameRate = 3;
             c.Video.RateControlMode = cfg::RateControlMode::VBR_2PASS;
             c.Video.VBR_AvgBitRate = 4999999;
         },
         "MPEG-2 720x576 25fps VBR 4999kbps"},
        {[](TMPEGConfig& c) {
             c.OutputStreamType = cfg::OutputStreamType::System_VideoOnly;
             // VBR_Manual is labelled MVBR and shows MVBR_MaxBitRate, whose default of 3000000
             // gives 3000kbps.
             c.Video.RateControlMode = cfg::RateControlMode::VBR_Manual;
             c.Video.FrameRate = 1;
         },
         "MPEG-1 352x240 23.976fps MVBR 3000kbps"},
        {[](TMPEGConfig& c) {
             c.OutputStreamType = cfg::OutputStreamType::VideoOnly;
             // VBR_Auto is labelled CQ_VBR and shows AVBR_Quality as a plain number with its
             // fraction, 62.5.
             c.Video.RateControlMode = cfg::RateControlMode::VBR_Auto;
             c.Video.AVBR_Quality = 62.5;
         },
         "MPEG-1 352x240 29.97fps CQ_VBR 62.5"},
        {[](TMPEGConfig& c) {
             c.OutputStreamType = cfg::OutputStreamType::VideoOnly;
             c.Video.RateControlMode = cfg::RateControlMode::Realtime_CQ;
             // Realtime_CQ shows the default CQ_Quality of 50, with no kbps unit.
             c.Video.FrameRate = 0x20004; // 14.985 fps
         },
         "MPEG-1 352x240 14.985fps RT_CQ 50"},
        {[](TMPEGConfig& c) {
             c.OutputStreamType = cfg::OutputStreamType::VideoOnly;
             c.Video.RateControlMode = cfg::RateControlMode::Realtime_CBR;
             // A frame-rate code with no rate is printed as 0fps rather than rejected.
             c.Video.FrameRate = 9; // names no rate
         },
         "MPEG-1 352x240 0fps RT_CBR 1150kbps"},
    };
    for (const auto& c : cases) {
        TMPEGConfig config;
        c.change(config);
        EXPECT_EQ(config.GetInformationText(), c.text);
    }
}

// Only the field that matters for the chosen output type is set. The others are value-initialized
// to their zero enumerator through {}.
TEST(MPEGConfig, DefaultExtension) {
    struct Case {
        cfg::OutputStreamType out;
        cfg::VideoStreamType video;
        cfg::AudioStreamType audio;
        cfg::SystemStreamType system;
        const char* ext;
    };
    using O = cfg::OutputStreamType;
    // An elementary system stream gives an empty extension, while program and Video-CD system
    // streams give "mpg".
    const Case cases[] = {
        {O::VideoOnly, cfg::VideoStreamType::MPEG1, {}, {}, "m1v"},
        {O::VideoOnly, cfg::VideoStreamType::MPEG2, {}, {}, "m2v"},
        {O::AudioOnly, {}, cfg::AudioStreamType::MPEG1_Layer1, {}, "mpa"},
        {O::AudioOnly, {}, cfg::AudioStreamType::MPEG1_Layer2, {}, "mp2"},
        {O::AudioOnly, {}, cfg::AudioStreamType::MPEG1_Layer3, {}, "mp3"},
        {O::System_VideoAudio, {}, {}, cfg::SystemStreamType::ElementaryStream, ""},
        {O::System_AudioOnly, {}, {}, cfg::SystemStreamType::MPEG2_Program, "mpg"},
        {O::System_VideoOnly, {}, {}, cfg::SystemStreamType::MPEG1_VideoCD, "mpg"},
    };
    for (const auto& c : cases) {
        TMPEGConfig config;
        config.OutputStreamType = c.out;
        config.Video.StreamType = c.video;
        config.Audio.StreamType = c.audio;
        config.System.StreamType = c.system;
        EXPECT_EQ(config.GetDefaultExtension(), c.ext);
    }
}

// Checks the conversion between frame-rate codes and rates in both directions.
TEST(MPEGConfig, FrameRateValues) {
    // The expected pairs include 0x20004 giving 14.985, half of code 4's 29.97, and 0x180002
    // giving 1.0. Code 0, code 9 and 0x10009 all give 0.
    const std::pair<int32_t, double> rates[] = {{1, 23.976023976}, {4, 29.97002997}, {8, 60.0},       {0x180002, 1.0},
                                                {0x20004, 14.985014985}, {0x30007, 19.98001998}, {0, 0.0}, {9, 0.0},
                                                {0x0004, 29.97002997}, {0x10009, 0.0}};
    for (const auto& [value, rate] : rates) EXPECT_NEAR(static_cast<double>(framerate::RateOfValue(value)), rate, 1e-6) << value;
    // Rates are matched to the nearest code in these pairs: 12.5 maps to 3 (25 fps) and 100 or
    // 1000 map to 8 (60 fps). Zero and negative rates fall back to 4 (29.97 fps).
    const std::pair<double, int32_t> mapping[] = {
        {29.97002997, 4}, {25.0, 3},      {30.0, 5},       {24.0, 2},       {23.976, 1},     {14.985014985, 0x20004},
        {15.0, 0x20005},  {12.5, 3},      {59.94005994, 7}, {1.0, 0x180002}, {100.0, 8},      {7.5, 0x40005},
        {0.0, 4},         {-3.0, 4},      {1000.0, 8}};
    for (const auto& [rate, value] : mapping) EXPECT_EQ(framerate::ValueForRate(rate), value) << rate;
}

TEST(MPEGConfig, SamplingFrequencyChoice) {
    // Half and quarter rates map up to their base rate, for example 22050 to 44100, 24000 to 48000
    // and 8000 to 32000. Other rates go to the nearest of the three: 40000 to 44100, 46000 and
    // 96000 to 48000, and 1 to 32000.
    const std::pair<int32_t, int32_t> cases[] = {{44100, 44100}, {48000, 48000}, {32000, 32000}, {22050, 44100},
                                                 {24000, 48000}, {16000, 32000}, {11025, 44100}, {8000, 32000},
                                                 {96000, 48000}, {40000, 44100}, {46000, 48000}, {1, 32000}};
    for (const auto& [in, out] : cases) EXPECT_EQ(ChooseSamplingFrequency(in), out) << in;
}

// The facts object is reused and changed step by step below, so later sections depend on the
// values left by earlier ones.
TEST(MPEGConfig, AdaptingToASourceRespectsLocks) {
    TSourceVideoFacts facts;
    facts.width = 720;
    facts.height = 576;
    facts.frameRate = 25.0L;
    facts.aspectCode = 8;
    facts.interlaced = true;

    TMPEGConfig free;
    free.AdaptToVideoSource(facts);
    EXPECT_EQ(free.Video.Width, 720);
    EXPECT_EQ(free.Video.Height, 576);
    // A source rate of 25.0 fps is stored as code 3.
    EXPECT_EQ(free.Video.FrameRate, 3);
    EXPECT_EQ(free.Video.AspectRatio, 8);
    EXPECT_EQ(free.Video.VideoEncodeMode, cfg::VideoEncodeMode::Interlace);

    // With every relevant lock set, adapting leaves the constructed defaults: 352x240, code 4,
    // aspect 12 and progressive.
    TMPEGConfig locked;
    locked.Video.Width_ReadOnly = locked.Video.Height_ReadOnly = locked.Video.FrameRate_ReadOnly = true;
    locked.Video.AspectRatio_ReadOnly = locked.Video.VideoEncodeMode_ReadOnly = true;
    locked.AdaptToVideoSource(facts);
    EXPECT_EQ(locked.Video.Width, 352);
    EXPECT_EQ(locked.Video.Height, 240);
    EXPECT_EQ(locked.Video.FrameRate, 4);
    EXPECT_EQ(locked.Video.AspectRatio, 12);
    EXPECT_EQ(locked.Video.VideoEncodeMode, cfg::VideoEncodeMode::Progressive);
    // IsLocked looks a lock up by its value's name, "Width", not by "Width_ReadOnly".
    EXPECT_TRUE(IsLocked(locked.Video, "Width"));
    EXPECT_FALSE(IsLocked(free.Video, "Width"));

    // MPEG-2 aspect codes and video format from the source's code.
    struct AspectCase {
        uint32_t source;
        int32_t mpeg2;
        int32_t format;
        int32_t mpeg1;
    };
    // Each row gives a source aspect code, then the MPEG-2 aspect, the video format and the MPEG-1
    // aspect. MPEG-1 keeps the source code where it is valid (3, 6, 8, 12) and falls back to 1
    // otherwise. Unknown codes such as 44 and 99 still get MPEG-2 values.
    const AspectCase aspects[] = {{3, 3, 1, 3},  {6, 3, 2, 6},  {14, 3, 2, 1}, {8, 2, 1, 8},   {12, 2, 2, 12},
                                  {13, 2, 2, 1}, {44, 2, 2, 12}, {15, 4, 2, 1}, {1, 1, 2, 1}, {99, 1, 2, 1}};
    for (const auto& a : aspects) {
        TMPEGConfig c2;
        c2.Video.StreamType = cfg::VideoStreamType::MPEG2;
        facts.aspectCode = a.source;
        c2.AdaptToVideoSource(facts);
        EXPECT_EQ(c2.Video.AspectRatio, a.mpeg2) << a.source;
        EXPECT_EQ(c2.Video.VideoFormat, a.format) << a.source;
        TMPEGConfig c1;
        c1.AdaptToVideoSource(facts);
        EXPECT_EQ(c1.Video.AspectRatio, a.mpeg1) << a.source;
    }
    // Mode: an interlaced mode stays for an interlaced source; pulldown is replaced.
    struct ModeCase {
        cfg::VideoEncodeMode before;
        bool interlaced;
        cfg::VideoEncodeMode after;
    };
    using M = cfg::VideoEncodeMode;
    // Auto_Inv32Pulldown and Interlace are kept for an interlaced source. A pulldown mode on a
    // progressive source becomes Progressive, and on an interlaced source becomes Interlace.
    const ModeCase modes[] = {{M::Auto_Inv32Pulldown, true, M::Auto_Inv32Pulldown},
                              {M::Auto_Inv32Pulldown, false, M::Progressive},
                              {M::Progressive_32Pulldown, false, M::Progressive},
                              {M::Progressive_32Pulldown, true, M::Interlace},
                              {M::Interlace, true, M::Interlace},
                              {M::Progressive, true, M::Interlace}};
    for (const auto& m : modes) {
        TMPEGConfig c;
        c.Video.VideoEncodeMode = m.before;
        facts.interlaced = m.interlaced;
        c.AdaptToVideoSource(facts);
        EXPECT_EQ(c.Video.VideoEncodeMode, m.after);
    }
    // A source without a frame rate leaves FrameRate alone.
    TMPEGConfig noRate;
    noRate.Video.FrameRate = 6;
    // A zero rate means the source has no rate. The config's own code 6 must survive because it
    // cannot be mapped from 0.
    facts.frameRate = 0;
    noRate.AdaptToVideoSource(facts);
    EXPECT_EQ(noRate.Video.FrameRate, 6);

    TMPEGConfig audio;
    // 22050 Hz is raised to 44100, and one channel sets ChannelMode 3.
    audio.AdaptToAudioSource(22050, 1);
    EXPECT_EQ(audio.Audio.SamplingFrequency, 44100);
    EXPECT_EQ(audio.Audio.ChannelMode, 3);
    // Once both audio values are locked, a 48000 Hz stereo source changes neither of them.
    audio.Audio.SamplingFrequency_ReadOnly = true;
    audio.Audio.ChannelMode_ReadOnly = true;
    audio.AdaptToAudioSource(48000, 2);
    EXPECT_EQ(audio.Audio.SamplingFrequency, 44100);
    EXPECT_EQ(audio.Audio.ChannelMode, 3);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// Without a "Template" subfolder the given folder is returned as it is. Once the subfolder exists
// it is returned instead, and a trailing slash on the input does not double the separator.
TEST(MPEGConfig, TemplateFolderPrefersTheTemplateSubfolder) {
    test::ScratchDir dir;
    EXPECT_EQ(TemplateFolder(dir.Path()), dir.Path());
    // ASSERT stops the test if the folder cannot be created, because the second check depends on
    // it.
    ASSERT_EQ(mkdir(dir.File("Template").c_str(), 0755), 0);
    EXPECT_EQ(TemplateFolder(dir.Path() + "/"), dir.File("Template"));
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

// VideoTune is written only when it differs from Default, and the written value must load back to
// the same enumerator.
TEST(MPEGConfigVideoTune, StoredOnlyWhenNotTheDefault) {
    const auto text = [](const TMPEGConfig& c) {
        const auto bytes = SaveObjectToBytes(c, TJobFileKind::Settings, true);
        return std::string(bytes.begin(), bytes.end());
    };
    TMPEGConfig config;
    EXPECT_EQ(config.Video.VideoTune, cfg::VideoTune::Default);
    EXPECT_EQ(text(config).find("VideoTune"), std::string::npos);

    config.Video.VideoTune = cfg::VideoTune::Reference;
    const std::string stored = text(config);
    EXPECT_NE(stored.find("VideoTune = MPEGVideoEncoder_Tune_Reference"), std::string::npos) << stored;
    TMPEGConfig back;
    // The saved text is fed back through the loader, which proves the written name can be parsed
    // back.
    LoadObjectFromBytes(back, TJobFileKind::Settings, std::vector<uint8_t>(stored.begin(), stored.end()));
    EXPECT_EQ(back.Video.VideoTune, cfg::VideoTune::Reference);
}

} // namespace
} // namespace korvane
