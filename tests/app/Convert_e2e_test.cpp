// korvane-cli convert and describe on real files.
#include "job/BatchEncodeList.h"
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using test::Tool;

std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The job carries a template name, paths, a nested list item (a forced I-picture at frame 12) and
// a byte array, so each conversion must carry strings, list items and raw bytes.
TMPEGEncodeJob SampleJob() {
    TMPEGEncodeJob job;
    job.MPEG.Text = "$$Video_CD_NTSC";
    job.OutputFileName = "/videos/out.mpg";
    job.SourceList[0].Video.SourceFileName = "/videos/in.avi";
    job.SourceList[0].Video.ForceIPict.Add().FrameNumber = 12;
    job.OutputConfig_AVI.VideoCodecConfig = {1, 2, 3};
    return job;
}

// Each kind of file, saved in binary form, converts to text and back to the same
// bytes; every output is detected as its kind in the form asked for.
TEST(ConvertE2E, EveryKindRoundTripsBothWays) {
    test::ScratchDir dir;
    // The false argument writes the binary form; the describe test saves with true and expects
    // "text form".
    SampleJob().SaveToFile(dir.File("p.kvp"), false);
    TMPEGConfig config;
    config.Text = "$$Super_Video_CD_PAL";
    config.SaveToFile(dir.File("t.mcf"), false);
    TBatchEncodeList list;
    list.Add().Job.Assign(SampleJob());
    list.SaveToFile(dir.File("b.kvb"), false);
    struct Case {
        std::string in;
        TJobFileKind kind;
        const char* textHeader;
    };
    // Only the project's text header is checked; nullptr skips that check for the other kinds.
    const Case cases[] = {{dir.File("p.kvp"), TJobFileKind::Project, "object TMPEGEncodeJobFile\r\n"},
                          {dir.File("t.mcf"), TJobFileKind::Settings, nullptr},
                          {dir.File("b.kvb"), TJobFileKind::BatchList, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The text copy and the binary copy are written next to the input, named after it.
        const std::string txt = c.in + ".txt", back = c.in + ".bin";
        auto r = test::Run({Tool("korvane-cli"), "convert", "--text", c.in, txt});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        r = test::Run({Tool("korvane-cli"), "convert", "--binary", txt, back});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // Converting text back to binary must reproduce the original bytes exactly.
        EXPECT_EQ(test::ReadFileBytes(back), test::ReadFileBytes(c.in));
        if (c.textHeader) {
            // rfind from position 0 only matches at the start, so this checks that the text begins
            // with the header.
            EXPECT_EQ(Text(test::ReadFileBytes(txt)).rfind(c.textHeader, 0), 0u);
        }
        // The text copy must be detected as text and the converted-back copy as binary, both as
        // the case's kind.
        for (const auto& [path, binary] : {std::pair{txt, false}, std::pair{back, true}}) {
            const auto detected = DetectJobFile(test::ReadFileBytes(path));
            ASSERT_TRUE(detected.has_value()) << path;
            EXPECT_EQ(detected->kind, c.kind) << path;
            EXPECT_EQ(detected->binary, binary) << path;
        }
    }
}

TEST(ConvertE2E, DescribeShowsTheDescription) {
    test::ScratchDir dir;
    SampleJob().SaveToFile(dir.File("p.kvp"), true);
    auto r = test::Run({Tool("korvane-cli"), "describe", dir.File("p.kvp")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Project (text form)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Output: /videos/out.mpg"), std::string::npos) << r.output;
    // The double space before "Layer-2" is part of the expected description.
    EXPECT_NE(r.output.find("Format: Video-CD NTSC (MPEG-1 352x240 29.97fps CBR 1150kbps,  Layer-2 44100Hz 192kbps)"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Video: /videos/in.avi"), std::string::npos);
    // SampleJob sets no sound source, so the description reports none.
    EXPECT_NE(r.output.find("Audio: none"), std::string::npos);

    TMPEGConfig config;
    // The lower-case template name still yields the "Video-CD PAL" name checked below.
    config.Text = "$$video_cd_pal";
    config.Description = "for the old player";
    // With audio only, the settings line shows only the Layer-2 sound part.
    config.OutputStreamType = cfg::OutputStreamType::AudioOnly;
    config.SaveToFile(dir.File("t.mcf"));
    r = test::Run({Tool("korvane-cli"), "describe", dir.File("t.mcf")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Name: Video-CD PAL"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Description: for the old player"), std::string::npos);
    EXPECT_NE(r.output.find("Settings: Video-CD PAL (Layer-2 44100Hz 192kbps)"), std::string::npos) << r.output;

    TBatchEncodeList list;
    auto& item = list.Add();
    item.Job.Assign(SampleJob());
    item.Encoded = true;
    item.InformationText = "Succeeded";
    // Saved without the second argument, the list is described as binary form.
    list.SaveToFile(dir.File("b.kvb"));
    r = test::Run({Tool("korvane-cli"), "describe", dir.File("b.kvb")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Batch list (binary form), 1 item"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("1. (encoded)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("  Result: Succeeded"), std::string::npos) << r.output;
}

TEST(ConvertE2E, DamagedOrForeignInputFailsClearly) {
    test::ScratchDir dir;
    SampleJob().SaveToFile(dir.File("p.kvp"), false);
    auto good = test::ReadFileBytes(dir.File("p.kvp"));
    // Half of a binary project makes a cut file, which must be reported as damaged.
    test::WriteFileBytes(dir.File("cut.kvp"), std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    // Eight bytes starting "RIFF" are not a job file of any kind.
    test::WriteFileBytes(dir.File("foreign.kvp"), {'R', 'I', 'F', 'F', 0, 0, 0, 0});
    // The quoted value on the second line never closes.
    const std::string text = "object TMPEGEncodeJobFile\r\n  Job.OutputFileName = 'unterminated\r\nend\r\n";
    test::WriteFileBytes(dir.File("bad.kvp"), std::vector<uint8_t>(text.begin(), text.end()));
    struct Case {
        std::string file;
        std::string message;
    };
    const Case cases[] = {
        {dir.File("cut.kvp"), "the binary file is damaged"},
        {dir.File("foreign.kvp"), "Illegal stream format"},
        {dir.File("bad.kvp"), "Unterminated string on line 2"},
        {dir.File("missing.kvp"), "can not be opened"},
    };
    for (const auto& c : cases) {
        // describe and convert must fail in the same way, with the message and the file's path
        // both in the output.
        for (const char* command : {"describe", "convert"}) {
            std::vector<std::string> argv = {Tool("korvane-cli"), command};
            if (std::string(command) == "convert") argv.push_back("--text");
            argv.push_back(c.file);
            if (std::string(command) == "convert") argv.push_back(dir.File("out.kvp"));
            const auto r = test::Run(argv);
            EXPECT_NE(r.exitCode, 0) << c.file;
            EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
            EXPECT_NE(r.output.find(c.file), std::string::npos) << r.output;
        }
    }
    // A failed conversion leaves an existing output untouched.
    test::WriteFileBytes(dir.File("keep.kvp"), {'k'});
    const auto r = test::Run({Tool("korvane-cli"), "convert", "--text", dir.File("foreign.kvp"), dir.File("keep.kvp")});
    EXPECT_NE(r.exitCode, 0);
    // The failed conversion must not replace the existing one-byte file.
    EXPECT_EQ(test::ReadFileBytes(dir.File("keep.kvp")), std::vector<uint8_t>{'k'});
}

TEST(ConvertE2E, UsageAndVersion) {
    auto r = test::Run({Tool("korvane-cli"), "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("convert --text|--binary IN OUT"), std::string::npos);
    EXPECT_NE(r.output.find("describe FILE"), std::string::npos);
    r = test::Run({Tool("korvane-cli"), "--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("korvane-cli "), std::string::npos);
    // Each is a usage error with exit 2: an unknown form, a missing output, a missing file and an
    // unknown command.
    for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
             {"convert", "--json", "a", "b"}, {"convert", "--text", "a"}, {"describe"}, {"frobnicate"}}) {
        std::vector<std::string> argv = {Tool("korvane-cli")};
        argv.insert(argv.end(), bad.begin(), bad.end());
        r = test::Run(argv);
        EXPECT_EQ(r.exitCode, 2) << bad[0];
    }
}

} // namespace
} // namespace korvane
