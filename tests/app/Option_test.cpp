// The environment settings: defaults, range checks, older key locations and the
// quantize matrix template list.
#include "app/Option.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using platform::TIniFile;

// Loads the text into an in-memory ini and reads it into a fresh options object, so each result is
// the defaults overlaid with only the keys in that text.
TEnvironmentOptions ReadText(const std::string& text) {
    TIniFile ini;
    ini.LoadFromText(text);
    TEnvironmentOptions o;
    o.Read(ini);
    return o;
}

TEST(EnvironmentOptions, MissingFileGivesTheDefaults) {
    const TEnvironmentOptions o = ReadText("");
    EXPECT_EQ(o.PreviewFrequency, 10);
    EXPECT_EQ(o.MPEGVideoBitRateEditStep, 1000);
    // 16777216 is 2^24 bytes and 4194304 is 2^22 bytes, the two fetch size defaults.
    EXPECT_EQ(o.Multithread_FetchSize, 16777216);
    EXPECT_EQ(o.Multithread_FetchSize_Audio, 4194304);
    EXPECT_EQ(o.Ivtc_DeinterlaceLimit, 600);
    EXPECT_EQ(o.JPEGCompressionQuality, 80);
    ASSERT_EQ(o.ForcePictType_PatternText.size(), 1u);
    EXPECT_EQ(o.ForcePictType_PatternText[0], "BBPBBPBBPBBI");
    // Only checks that some folder is filled in, not which one.
    EXPECT_FALSE(o.TempFolderName.empty());
    // None of the defaults is reported as a warning.
    EXPECT_TRUE(o.Warnings.empty());
}

// Each row pairs a key with the value Read must leave: a rejected value falls back to the field's
// default, and an accepted one is kept. FetchSize shows both sides: 12 and 2147483647 both give
// 16777216 while 33554432 stays, and PreviewFrequency keeps 0 but not -3.
TEST(EnvironmentOptions, ValuesOutOfRangeFallBackWithAWarning) {
    struct Case {
        const char* text;
        // A pointer to member lets one table check different int fields; the loop reads it back
        // with o.*c.field.
        int32_t TEnvironmentOptions::*field;
        int32_t expected;
    } cases[] = {
        {"[Option]\nMPEGVideoBitRateEditStep=500\n", &TEnvironmentOptions::MPEGVideoBitRateEditStep, 1000},
        {"[Option]\nMPEGVideoBitRateEditStep=1\n", &TEnvironmentOptions::MPEGVideoBitRateEditStep, 1},
        {"[Option]\nPreviewFrequency=-3\n", &TEnvironmentOptions::PreviewFrequency, 10},
        {"[Option]\nPreviewFrequency=0\n", &TEnvironmentOptions::PreviewFrequency, 0},
        {"[Option]\nTaskPriority_Active=7\n", &TEnvironmentOptions::TaskPriority_Active, 1},
        {"[CPUOption]\nMultithread.FetchSize=12\n", &TEnvironmentOptions::Multithread_FetchSize, 16777216},
        {"[CPUOption]\nMultithread.FetchSize=33554432\n", &TEnvironmentOptions::Multithread_FetchSize,
         33554432},
        {"[CPUOption]\nMultithread.FetchSize=2147483647\n", &TEnvironmentOptions::Multithread_FetchSize,
         16777216},
    };
    for (const auto& c : cases) {
        const TEnvironmentOptions o = ReadText(c.text);
        // Streaming c.text into the failure message shows which row failed.
        EXPECT_EQ(o.*c.field, c.expected) << c.text;
    }
    // Only the negative PreviewFrequency row is checked for its warning; the fallback value alone
    // does not prove that one was raised.
    EXPECT_FALSE(ReadText("[Option]\nPreviewFrequency=-3\n").Warnings.empty());
}

TEST(EnvironmentOptions, OlderKeysAreReadAndNotWrittenBack) {
    TIniFile ini;
    // All three old keys sit in [Option]; PreviewFrequency is a current key in the same section,
    // used to show that Write keeps it.
    ini.LoadFromText("[Option]\nAVIOutput_InterleaveFrames=5\nConfig_Multithread_EnableFetchVideo=1\n"
                     "EnableDVCodecYUV=1\nPreviewFrequency=4\n");
    TEnvironmentOptions o;
    o.Read(ini);
    EXPECT_EQ(o.AVIOutput_InterleaveFrames, 5);
    EXPECT_TRUE(o.Multithread_EnableFetchVideo);
    // The old EnableDVCodecYUV=1 switch maps to two new fields: the colour-space option is enabled
    // and set to 2.
    EXPECT_TRUE(o.AVI_EnableDVCodecColorSpace);
    EXPECT_EQ(o.AVI_DVCodecColorSpace, 2);
    o.Write(ini);
    // Write stores the value under its new section [AVIOutput]; the -1 default tells a missing key
    // from a stored one.
    EXPECT_EQ(ini.ReadInteger("AVIOutput", "InterleaveFrames", -1), 5);
    // Write also deletes each old key, so a later read cannot pick it up again.
    EXPECT_FALSE(ini.ValueExists("Option", "AVIOutput_InterleaveFrames"));
    EXPECT_FALSE(ini.ValueExists("Option", "Config_Multithread_EnableFetchVideo"));
    EXPECT_FALSE(ini.ValueExists("Option", "EnableDVCodecYUV"));
    EXPECT_EQ(ini.ReadInteger("Option", "PreviewFrequency", -1), 4);
    // A new key wins over the old one.
    const TEnvironmentOptions both =
        ReadText("[Option]\nAVIOutput_InterleaveFrames=5\n[AVIOutput]\nInterleaveFrames=2\n");
    // With both present, the [AVIOutput] value 2 beats the [Option] value 5.
    EXPECT_EQ(both.AVIOutput_InterleaveFrames, 2);
}

TEST(EnvironmentOptions, EmptyMatrixListGivesTheBuiltInTemplates) {
    TIniFile ini;
    // Count=0 is read as no saved templates, so the three built-ins are substituted rather than
    // leaving the list empty.
    ini.LoadFromText("[Tools.QuantizeMatrix]\nCount=0\n");
    TEnvironmentOptions o;
    o.Read(ini);
    ASSERT_EQ(o.QuantizeMatrixTemplates.size(), 3u);
    o.Write(ini);
    // Write saves the substituted list, so the file now records Count=3 instead of 0.
    EXPECT_EQ(ini.ReadInteger("Tools.QuantizeMatrix", "Count", 0), 3);
    const char* names[] = {"$$Default", "$$MPEG_Standard", "$$CG_Animation"};
    for (int i = 0; i < 3; ++i) {
        TEnvironmentOptions back;
        // Each pass reads the written ini again; every built-in comes back with its $$ name and
        // flagged read-only.
        back.Read(ini);
        EXPECT_EQ(back.QuantizeMatrixTemplates[i].Name, names[i]);
        EXPECT_TRUE(back.QuantizeMatrixTemplates[i].ReadOnly);
    }
    // Spot values from the built-in tables, so a reordered or edited table is caught.
    EXPECT_EQ(o.QuantizeMatrixTemplates[2].Intra[5], 32);
    EXPECT_EQ(o.QuantizeMatrixTemplates[1].NonIntra[63], 16);
}

TEST(EnvironmentOptions, ShortMatrixRowsReadAsSixteen) {
    // Matrix rows are stored eight entries per key, as IntraN_R and NonIntraN_R for template N and
    // row R. Intra0_0 has only three numbers and NonIntra0_3 has an unreadable x, so missing or
    // bad entries read as 16.
    const TEnvironmentOptions o = ReadText("[Tools.QuantizeMatrix]\nCount=1\nName0=\"Mine\"\n"
                                           "Intra0_0=9 10 11\nNonIntra0_3=20 x 22 23 24 25 26 27\n");
    ASSERT_EQ(o.QuantizeMatrixTemplates.size(), 1u);
    const auto& t = o.QuantizeMatrixTemplates[0];
    EXPECT_EQ(t.Name, "Mine");
    EXPECT_EQ(t.Intra[0], 8); // the first intra entry is always 8
    EXPECT_EQ(t.Intra[1], 10);
    EXPECT_EQ(t.Intra[2], 11);
    for (int i = 3; i < 64; ++i)
        EXPECT_EQ(t.Intra[i], 16) << i;
    // Row 3 starts at index 3 * 8 = 24: 20 lands at 24, x becomes 16 at 25 and 22 lands at 26.
    EXPECT_EQ(t.NonIntra[24], 20);
    EXPECT_EQ(t.NonIntra[25], 16);
    EXPECT_EQ(t.NonIntra[26], 22);
}

TEST(EnvironmentOptions, HistoryListsRoundTripWithoutQuotes) {
    TEnvironmentOptions o = ReadText("");
    o.Ivtc_PatternText = {"1001010010", "10100"};
    TIniFile ini;
    o.Write(ini);
    // Write wraps each entry in quotes and numbers keys from 1, so the second entry 10100 is
    // PatternText2; Read strips the quotes again.
    EXPECT_EQ(ini.ReadString("Tools.24fps", "PatternText2", ""), "\"10100\"");
    TEnvironmentOptions back;
    back.Read(ini);
    EXPECT_EQ(back.Ivtc_PatternText, o.Ivtc_PatternText);
    // A shorter list leaves no stale entries behind.
    o.Ivtc_PatternText = {"11"};
    o.Write(ini);
    // Writing a single entry removes the PatternText2 left by the earlier two-entry write.
    EXPECT_FALSE(ini.ValueExists("Tools.24fps", "PatternText2"));
}

TEST(EnvironmentOptions, ExternalToolsMustBeAbsoluteExecutableFiles) {
    // ToolPathProblem returns an empty string for an acceptable path and a message otherwise: a
    // bare name, a directory, a missing file and a non-executable file all fail.
    EXPECT_EQ(ToolPathProblem("/bin/sh"), "");
    EXPECT_NE(ToolPathProblem("sh"), "");
    EXPECT_NE(ToolPathProblem("/"), "");
    EXPECT_NE(ToolPathProblem("/etc/hostname-does-not-exist"), "");
    EXPECT_NE(ToolPathProblem("/etc/passwd"), ""); // not executable
    // A rejected tool path turns Use off but keeps the file name as written, and adds a warning.
    const TEnvironmentOptions bad = ReadText("[ExternalTool]\nUseResampler=1\nResamplerFileName=sox\n");
    EXPECT_FALSE(bad.Resampler.Use);
    EXPECT_EQ(bad.Resampler.FileName, "sox");
    EXPECT_FALSE(bad.Warnings.empty());
    const TEnvironmentOptions good = ReadText("[ExternalTool]\nUseResampler=1\nResamplerFileName=/bin/sh\n");
    EXPECT_TRUE(good.Resampler.Use);
}

} // namespace
} // namespace korvane
