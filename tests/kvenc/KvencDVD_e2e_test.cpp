// kvenc --system dvd: DVD-Video streams from the demo pattern with Layer II,
// AC-3 and LPCM audio, NTSC and PAL, 4:3 and 16:9, taken by dvdauthor without a
// warning; their packs walked, their buffers replayed; and the refusals of
// settings outside the DVD rules, which leave no output behind.
#include "audio/AudioTestSupport.h"
#include "support/TestSupport.h"
#include "system/DVDStreamCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane {
namespace {

using systest::Bytes;

// Writes a sine wave of the given rate, channel count and length through the shared audio helpers.
// The DVD tests use it for a 48 kHz source that is accepted and a 44.1 kHz one that is refused.
void WriteWave(const std::string& path, int32_t rate, int channels, double seconds) {
    test::WriteFileBytes(path, test::WaveBytes(test::SineSignal(rate, channels, seconds)));
}

TEST(KvencDVD, StreamsForEveryTelevisionSystemAspectAndAudioFormat) {
    test::ScratchDir dir;
    WriteWave(dir.File("a48.wav"), 48000, 2, 1.5);
    // ffmpeg makes a 48 kHz stereo AC-3 file at 192 kbit/s, as long as the 1.5 s wave, for the
    // case that adds --ac3. If ffmpeg fails, the whole test stops at the assertion below.
    const auto ac3 = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "sine=frequency=550:sample_rate=48000", "-t", "1.5", "-ac", "2", "-c:a",
                                "ac3", "-b:a", "192k", dir.File("a.ac3")});
    ASSERT_EQ(ac3.exitCode, 0) << ac3.output;
    // One audio stream to replay: the two numbers handed to ReplayBuffer, whether it is AC-3, and
    // for LPCM its frame size. The 320 below is 48000 / 600 = 80 sample frames of 4 bytes each.
    struct Audio {
        uint8_t id, sub;
        bool ac3;
        int64_t lpcmFrame; // bytes of 1/600 s for LPCM
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool pal;
        const char* aspect;              // as dvdauthor reports it
        std::vector<std::string> codecs; // ffprobe csv lines
        std::vector<Audio> audio;
    };
    // Layer II and AC-3 have no LPCM frame size, so both pass 0. The AC-3 case lists both because
    // its Layer II stream is replayed beside the added AC-3 one.
    const Audio mp2{0xC0, 0, false, 0}, ac3Audio{0xBD, 0x80, true, 0};
    // The first case passes no options, so kvenc's defaults must already give NTSC 720x480, 4:3
    // and Layer II. The expected aspects pair --aspect 3 with 16:9 and 2 with 4:3, and the last
    // case gives no -a yet still expects 48 kHz LPCM.
    const std::vector<Case> cases = {
        {"NTSC 4:3 Layer II", {}, false, "4:3", {"mpeg2video,720,480", "mp2,48000"}, {mp2}},
        {"NTSC 16:9 AC-3",
         {"--aspect", "3", "--ac3", dir.File("a.ac3")},
         false,
         "16:9",
         {"mpeg2video,720,480", "ac3,48000", "mp2,48000"},
         {mp2, ac3Audio}},
        {"PAL 16:9 LPCM",
         {"--demo-size", "720x576", "--frame-rate", "3", "--aspect", "3", "--lpcm", "-a",
          dir.File("a48.wav")},
         true,
         "16:9",
         {"mpeg2video,720,576", "pcm_dvd,48000"},
         {{0xBD, 0xA0, false, 320}}},
        {"PAL 4:3 352x288 LPCM tone",
         {"--demo-size", "352x288", "--frame-rate", "3", "--aspect", "2", "--lpcm"},
         true,
         "4:3",
         {"mpeg2video,352,288", "pcm_dvd,48000"},
         {{0xBD, 0xA0, false, 320}}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own numbered file, so no case reads an earlier case's stream.
        const std::string out = dir.File("dvd" + std::to_string(index++) + ".mpg");
        std::vector<std::string> argv = {test::Tool("kvenc"), "--demo", "--frames", "36", "--system", "dvd",
                                         "--stats",           "-o",     out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto enc = test::Run(argv);
        ASSERT_EQ(enc.exitCode, 0) << enc.output;
        // With --stats kvenc prints a report, which must name the dvd system and count no
        // underflows.
        EXPECT_NE(enc.output.find("system=dvd"), std::string::npos) << enc.output;
        EXPECT_NE(enc.output.find("underflows=0"), std::string::npos) << enc.output;
        const Bytes bytes = test::ReadFileBytes(out);

        // NTSC passes 18 and PAL 15; 18 is the GOP limit the refusal test quotes for 29.97 fps.
        const systest::DVDWalk walk = systest::WalkDVDPacks(bytes, c.pal ? 15 : 18);
        // gtest evaluates the streamed message only when the expectation fails, so front() is
        // reached only on a non-empty list. The same holds for the buffer checks below.
        EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
        EXPECT_EQ(walk.navigationPacks, walk.groups);
        // 36 pictures in groups of at most 15 or 18 make at least two groups, and there must be
        // one navigation pack per group.
        EXPECT_GE(walk.groups, 2) << "36 pictures in groups of 15";

        const std::string folder = out + ".disc";
        EXPECT_EQ(systest::DvdauthorComplaints(folder, out, c.pal), "");
        // A second dvdauthor run, into a folder of its own, prints the TV standard and aspect that
        // are matched against the case.
        const auto info = test::Run({"dvdauthor", "-o", folder + "2", "-t", out});
        EXPECT_NE(info.output.find(std::string("TV standard: ") + (c.pal ? "pal" : "ntsc")),
                  std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find(std::string("Aspect ratio: ") + c.aspect), std::string::npos)
            << info.output;

        const auto probe = test::Run({"ffprobe", "-v", "error", "-show_entries",
                                      "stream=codec_name,sample_rate,width,height", "-of", "csv=p=0", out});
        // Each expected csv line need only appear somewhere in ffprobe's output, in any order.
        for (const auto& codec : c.codecs)
            EXPECT_NE(probe.output.find(codec), std::string::npos) << codec << " not in\n" << probe.output;

        const systest::SystemStream parsed = systest::ParseSystemStream(bytes);
        // Video is replayed with the leading flag true and sub 0, where every audio entry passes
        // false.
        const auto video = systest::ReplayBuffer(parsed, bytes, 0xE0, 0, true, false);
        EXPECT_TRUE(video.empty()) << video.size() << " video buffer problems, first: " << video.front();
        for (const auto& a : c.audio) {
            const auto problems =
                systest::ReplayBuffer(parsed, bytes, a.id, a.sub, false, a.ac3, a.lpcmFrame);
            EXPECT_TRUE(problems.empty())
                << problems.size() << " audio buffer problems, first: " << problems.front();
        }
    }
}

// Each case adds one setting outside the DVD rules to a short demo encode. kvenc must exit with 1,
// name the rule with this video's value, and leave no output file.
TEST(KvencDVD, SettingsOutsideTheRulesAreRefusedNamingTheRule) {
    test::ScratchDir dir;
    WriteWave(dir.File("a44.wav"), 44100, 2, 0.5);
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* rule;
    };
    const std::vector<Case> cases = {
        {{"--demo-size", "640x480"}, 1, "this video is 640x480 at 29.97 fps"},
        {{"--gop", "1,9,2"},
         1,
         "at most 18 pictures in a GOP at 29.97 fps: this video has a GOP of 30 pictures"},
        {{"--max-bitrate", "12000"}, 1, "peak video rate of at most 9800 kbit/s: this video's peak is 12000"},
        {{"--lpcm", "-a", dir.File("a44.wav")},
         1,
         "must be sampled at 48 kHz: this Linear PCM stream has 44100"},
        {{"--audio-rate", "44100"}, 1, "must be sampled at 48 kHz: this MPEG-Audio stream has 44100"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string out = dir.File("refused" + std::to_string(index++) + ".mpg");
        std::vector<std::string> argv = {test::Tool("kvenc"), "--demo", "--frames", "12",
                                         "--system",          "dvd",    "-o",       out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::Run(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.rule), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.rule;
    }
    // --lpcm without --system dvd is a usage error with exit code 2, apart from the rule refusals
    // that exit with 1.
    const auto usage =
        test::Run({test::Tool("kvenc"), "--demo", "--lpcm", "--system", "mpeg2", "-o", dir.File("x.mpg")});
    EXPECT_EQ(usage.exitCode, 2) << usage.output;
    EXPECT_NE(usage.output.find("--lpcm needs --system dvd"), std::string::npos) << usage.output;
}

} // namespace
} // namespace korvane
