// The desktop program's start-up switches, on the real program.
#include "support/TestSupport.h"

#include "gui/JobEditing.h"
#include "job/MPEGEncodeJob.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvane::gui {
namespace {

using korvane::test::ScratchDir;
using korvane::test::Tool;

// Runs the built korvane program as a child process with start-up switches and checks its exit
// code, its printed output and the files it leaves. SetUp points the config home into a scratch
// folder and selects the offscreen Qt platform so no display is needed. MakeProject uses ffmpeg to
// make a ten-frame clip with sound, builds a job around it through ChooseVideoSource and saves it
// as a project; with withSource false the sources point to a file that is never created.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's files (CurrentCfg.kvp, korvane.ini) go to a folder of this test.
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // A project encoding a small clip with sound to out.mpg.
    std::string MakeProject(bool withSource) {
        const std::string clip = dir.File("clip.avi");
        // testsrc and sine are ffmpeg's built-in generators; -shortest ends the clip with its ten
        // pictures, so the sound does not run on.
        const auto made =
            korvane::test::Run({"ffmpeg",    "-v",        "error",     "-y",
                                "-f",        "lavfi",     "-i",        "testsrc=size=176x120:rate=25",
                                "-f",        "lavfi",     "-i",        "sine=frequency=440:sample_rate=48000",
                                "-frames:v", "10",        "-c:v",      "mjpeg",
                                "-c:a",      "pcm_s16le", "-shortest", clip});
        EXPECT_EQ(made.exitCode, 0) << made.output;
        TMPEGEncodeJob job;
        ChooseVideoSource(job, clip, "");
        job.OutputFileName = dir.File("out.mpg");
        if (!withSource) {
            // gone.avi is never created, so encoding this project must fail on its source.
            job.SourceList[0].Video.SourceFileName = dir.File("gone.avi");
            job.SourceList[0].Audio.SourceFileName = dir.File("gone.avi");
        }
        const std::string project = dir.File(withSource ? "p.kvp" : "missing.kvp");
        job.SaveToFile(project);
        return project;
    }
    ScratchDir dir;
};

TEST_F(StartUpTest, EncodeCloseEncodesTheProjectAndExitsWithZero) {
    const std::string project = MakeProject(true);
    const auto r = korvane::test::Run({Tool("korvane"), "-encode", "-close", project});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string errors;
    const auto pictures = korvane::test::DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors);
    // Ten yuv420p frames of 176*120*1.5 = 31680 bytes each, so 316800 bytes when every picture was
    // encoded.
    EXPECT_EQ(pictures.size(), size_t(10) * 176 * 120 * 3 / 2);
    EXPECT_TRUE(errors.empty()) << errors;
    const std::string probe =
        korvane::test::Probe(dir.File("out.mpg"), {"-show_entries", "stream=codec_type"});
    // The system stream must also carry the sine as an audio stream.
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
    // The project became the current job.
    EXPECT_TRUE(std::filesystem::exists(dir.File("korvane/CurrentCfg.kvp")));
}

TEST_F(StartUpTest, AMissingSourceExitsWithOneAndLeavesNoOutput) {
    const std::string project = MakeProject(false);
    // Switches in any letter case.
    const auto r = korvane::test::Run({Tool("korvane"), "-ENCODE", "-Close", project});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    // With -close an error goes to the output with the korvane: prefix instead of a dialog.
    EXPECT_NE(r.output.find("korvane: "), std::string::npos) << r.output; // the error, not a dialog
    // The failure comes before any output file is made.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.mpg")));
}

TEST_F(StartUpTest, ExitCodesOfTheOtherSwitches) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    } cases[] = {
        {{"-close"}, 0},                                  // starts and ends at once
        {{"-encode", "-close"}, 1},                       // nothing to encode
        {{"-encode", "-close", dir.File("none.kvp")}, 1}, // a file that cannot be loaded
        {{"-batch", "-close"}, 1},                        // no batch list
        {{"-bogus", "-close"}, 2},                        // usage
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{Tool("korvane")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = korvane::test::Run(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.output;
    }
}

} // namespace
} // namespace korvane::gui
