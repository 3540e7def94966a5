// korvane-cli batch runs items of every output kind through the same dispatch as
// korvane-cli encode.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace korvane {
namespace {

using test::Tool;

TEST(BatchOutputKinds, AVIWaveAndImageItemsAreWritten) {
    test::ScratchDir dir;
    // Points the tool's configuration folder into the scratch directory, so whatever the batch run
    // reads or writes there stays with this test; every child process inherits it through the
    // environment.
    setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    const auto F = [&](const std::string& name) { return dir.File(name); };
    auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                        "-frames:v", "10", "-c:v", "rawvideo", "-pix_fmt", "bgr24", F("v.avi")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                   "-t", "0.4", "-ac", "2", "-c:a", "pcm_s16le", F("s.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The project takes both the AVI and the WAVE. The checks below expect the source's own 10
    // frames and 0.4 s of PCM in the AVI and WAVE outputs, so the MPEG picture settings given here
    // do not shape those kinds.
    r = test::Run({Tool("korvane-cli"), "project", "new", "-i", F("v.avi"), "-a", F("s.wav"), "--settings",
                   "MPEG-1", "-o", F("x.mpg"), "Job.MPEG.Video.Width=64", "Job.MPEG.Video.Height=48",
                   "Job.MPEG.Video.FrameRate=3", "Job.OutputConfig_AVI.EnableVideo=True",
                   "Job.OutputConfig_AVI.EnableAudio=True", F("p.kvp")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const struct {
        const char* kind;
        const char* output;
    } items[] = {{"avi", "out.avi"}, {"wave", "out.wav"}, {"image", "pic.ppm"}};
    for (const auto& item : items) {
        // Every call adds to the same list L.kvb, which does not exist before the first call, and
        // names the same project; only the output kind and the output path differ from item to
        // item.
        r = test::Run({Tool("korvane-cli"), "batch", "add", F("L.kvb"), F("p.kvp"), "--output-kind",
                       item.kind, "-o", F(item.output)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    r = test::Run({Tool("korvane-cli"), "batch", F("L.kvb")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string avi =
        test::Probe(F("out.avi"), {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"});
    // The AVI output keeps raw pictures and PCM sound, and all 10 source frames survive the
    // dispatch.
    EXPECT_NE(avi.find("codec_name=rawvideo"), std::string::npos) << avi;
    EXPECT_NE(avi.find("nb_read_frames=10"), std::string::npos) << avi;
    EXPECT_NE(avi.find("codec_name=pcm_s16le"), std::string::npos) << avi;
    const std::string wave = test::Probe(F("out.wav"), {"-show_entries", "stream=codec_name,duration"});
    EXPECT_NE(wave.find("codec_name=pcm_s16le"), std::string::npos) << wave;
    // find matches a prefix, so "duration=0.400000" also passes.
    EXPECT_NE(wave.find("duration=0.4"), std::string::npos) << wave;
    // The image kind writes one file per picture, numbered from 0 with seven digits after the
    // output's stem: pic-0000000.ppm to pic-0000009.ppm. The concatenation builds those names only
    // for i below 10.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(std::filesystem::exists(F("pic-000000" + std::to_string(i) + ".ppm"))) << i;
    // Index 10 would be an eleventh picture, so its absence shows the 10 source frames give
    // exactly 10 images.
    EXPECT_FALSE(std::filesystem::exists(F("pic-0000010.ppm")));
}

} // namespace
} // namespace korvane
