// Binding trimmed MPEG files: GOP time codes run on from 00:00:00:00, time stamps
// rise without gaps at the joins, audio starts with its video and short audio is
// padded with silence; mixed MPEG-1 bit rates give the VBR marker and formats that
// do not fit together are refused naming the file.
#include "support/TestSupport.h"
#include "system/tool/Bind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

namespace korvane {
namespace {

// Builds all source files once for the suite: four ffmpeg files with a 440 Hz tone (a 4 s clip, a
// 3 s clip with 1 s of audio, a 2 s clip at a fixed video rate and a 2 s 16:9 clip) and a 90-frame
// kvenc clip. The tests then bind these with korvane-cli and inspect the results.
class BindE2E : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir();
        // ASSERT inside the lambda returns only from the lambda, so a failed ffmpeg run records a
        // failure but setup still goes on to make the remaining files.
        const auto ff = [](std::vector<std::string> args) {
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto r = test::Run(argv);
            ASSERT_EQ(r.exitCode, 0) << r.output;
        };
        const std::string video = "testsrc=size=352x240:rate=30000/1001:duration=";
        const std::string tone = "sine=frequency=440:sample_rate=44100:duration=";
        ff({"-f", "lavfi", "-i", video + "4", "-f", "lavfi", "-i", tone + "4", "-target", "ntsc-vcd",
            F("a.mpg")});
        // Audio shorter than the video: padded with silence up to the video's end.
        ff({"-f", "lavfi", "-i", video + "3", "-f", "lavfi", "-i", tone + "1", "-target", "ntsc-vcd",
            F("short.mpg")});
        // The video rate is pinned at 1000k, so this file's rate differs for the mixed-rate test.
        ff({"-f", "lavfi", "-i", video + "2", "-f", "lavfi", "-i", tone + "2", "-target", "ntsc-vcd",
            "-b:v:0", "1000k", "-minrate:v", "1000k", "-maxrate:v", "1000k", F("fast.mpg")});
        // A different aspect ratio from the other files, for the incompatibility test.
        ff({"-f", "lavfi", "-i", video + "2", "-f", "lavfi", "-i", tone + "2", "-target", "ntsc-vcd",
            "-aspect", "16:9", F("wide.mpg")});
        const auto r = test::Run({test::Tool("kvenc"), "--demo", "--demo-size", "352x240", "--frames", "90",
                                  "--system", "vcd", "-o", F("kv.mpg")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string F(const std::string& name) { return dir_->File(name); }
    // Prepends the CLI path and the mpegtool bind subcommand to args.
    static test::CommandResult Bind(std::vector<std::string> args) {
        args.insert(args.begin(), {test::Tool("korvane-cli"), "mpegtool", "bind"});
        return test::Run(args);
    }
    // Demuxes the video elementary stream to <mpg>.m1v and returns its bytes.
    static std::vector<uint8_t> Video(const std::string& mpg) {
        const std::string out = mpg + ".m1v";
        const auto r = test::Run({test::Tool("korvane-cli"), "mpegtool", "demux", mpg, "--video", out});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::ReadFileBytes(out);
    }
    // Turns ffprobe key=value lines into numbers in order. Lines without '=' (such as section
    // markers) and N/A values are skipped.
    static std::vector<double> Values(const std::string& text) {
        std::vector<double> v;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos && line.substr(eq + 1) != "N/A")
                v.push_back(std::stod(line.substr(eq + 1)));
        }
        return v;
    }
    static test::ScratchDir* dir_;
};
test::ScratchDir* BindE2E::dir_ = nullptr;

struct Gop {
    int frames; // time code in frames
    bool closed, broken;
};

// Scans for the GOP header start code 00 00 01 B8, then unpacks the time code and the closed and
// broken-link flags from the next four bytes. The hours, minutes, seconds and pictures become one
// frame count at rate: 00:00:01 with 5 pictures at rate 30 gives 35.
std::vector<Gop> Gops(const std::vector<uint8_t>& v, int rate) {
    std::vector<Gop> gops;
    for (size_t i = 0; i + 8 <= v.size(); ++i) {
        if (v[i] != 0 || v[i + 1] != 0 || v[i + 2] != 1 || v[i + 3] != 0xB8) continue;
        const uint32_t w =
            (uint32_t(v[i + 4]) << 24) | (uint32_t(v[i + 5]) << 16) | (uint32_t(v[i + 6]) << 8) | v[i + 7];
        // The time code takes the top 25 bits; shifting by 7 drops the two flags and the five bits
        // below them.
        const uint32_t tc = w >> 7;
        // The bit between minutes and seconds (bit 12) is skipped, and the top bit above the hours
        // is not read.
        const int h = (tc >> 19) & 31, m = (tc >> 13) & 63, s = (tc >> 6) & 63, p = tc & 63;
        gops.push_back({((h * 60 + m) * 60 + s) * rate + p, bool((w >> 6) & 1), bool((w >> 5) & 1)});
    }
    return gops;
}

// Counts picture start codes 00 00 01 00.
int PicturesOf(const std::vector<uint8_t>& v) {
    int n = 0;
    for (size_t i = 0; i + 4 <= v.size(); ++i)
        n += v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == 0;
    return n;
}

TEST_F(BindE2E, ThreeTrimmedItemsJoinSeamlessly) {
    const std::string out = F("bound.mpg");
    // Items may carry @start,end trims in seconds or mm:ss form; short.mpg is used whole.
    const auto r = Bind(
        {"--type", "vcd", "-o", out, F("kv.mpg") + "@0.5,2.5", F("a.mpg") + "@00:01,00:03", F("short.mpg")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // ffmpeg decodes it cleanly and vcdimager takes it.
    const auto decode = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.output, "");
    const auto image = test::Run({"vcdimager", "-t", "vcd2", "-c", out + ".cue", "-b", out + ".bin", out});
    EXPECT_NE(image.output.find("finished ok"), std::string::npos) << image.output;
    EXPECT_EQ(image.output.find("WARN"), std::string::npos) << image.output;

    // GOP time codes start at 00:00:00:00 and each GOP starts where the pictures before it end.
    const auto video = Video(out);
    const auto gops = Gops(video, 30);
    ASSERT_GE(gops.size(), 6u);
    EXPECT_EQ(gops[0].frames, 0);
    // The first GOP must not depend on pictures before it, so it must be closed or marked broken.
    EXPECT_TRUE(gops[0].broken || gops[0].closed);
    for (size_t g = 1; g < gops.size(); ++g)
        EXPECT_GT(gops[g].frames, gops[g - 1].frames) << g;
    const int pictures = PicturesOf(video);
    // A GOP's time code counts the pictures before it, so the last one must be below the total.
    EXPECT_LT(gops.back().frames, pictures);
    // About 2 + 2 + 3 seconds of pictures (cuts fall on GOP starts, within half a second).
    EXPECT_NEAR(pictures / 29.97, 7.0, 1.0);

    // Display times rise by one frame period everywhere, joins included.
    const auto pts = Values(
        test::Probe(out, {"-select_streams", "v", "-show_entries", "frame=best_effort_timestamp_time"}));
    ASSERT_GT(pts.size(), 100u);
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i] - pts[i - 1], 1 / 29.97, 0.002) << i;
    // Audio starts with the video and runs to its end (the short item is padded).
    const auto vs =
        Values(test::Probe(out, {"-select_streams", "v", "-show_entries", "stream=start_time,duration"}));
    const auto as =
        Values(test::Probe(out, {"-select_streams", "a", "-show_entries", "stream=start_time,duration"}));
    // Each probe yields start_time and duration, two values per stream.
    ASSERT_EQ(vs.size(), 2u);
    ASSERT_EQ(as.size(), 2u);
    EXPECT_NEAR(as[0], vs[0], 1 / 29.97);
    // Audio start plus duration must reach the video's end within 0.1 s.
    EXPECT_NEAR(as[0] + as[1], vs[0] + vs[1], 0.1);
    // The padding is silence: the last second of audio decodes to zeros.
    const auto pcm = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-sseof", "-1", "-i", out, "-vn", "-f",
                                "s16le", "-ac", "1", out + ".pcm"});
    ASSERT_EQ(pcm.exitCode, 0) << pcm.output;
    const auto samples = test::ReadFileBytes(out + ".pcm");
    ASSERT_GT(samples.size(), 40000u);
    int loud = 0;
    for (size_t i = 0; i + 1 < samples.size(); i += 2)
        loud += std::abs(int16_t(samples[i] | samples[i + 1] << 8)) > 64;
    EXPECT_EQ(loud, 0);
}

TEST_F(BindE2E, StatusNamesTheItemWhileSeekingAndCopying) {
    std::vector<std::string> status;
    TMPEGToolEvents events;
    events.OnStatus = [&](const std::string& text) { status.push_back(text); };
    // Item 1 is a.mpg from 1.5 s to 3.0 s. Item 2 is short.mpg from 0 to -1, the value
    // ParseToolTime gives for "(last)" as an end.
    const std::vector<TBindItem> items = {{F("a.mpg"), 1.5L, 3.0L}, {F("short.mpg"), 0, -1}};
    BindFiles(3, items, F("status.mpg"), false, events);
    // Seeking through the first 1.5 s of item 1, then copying with the output time running on.
    const std::string a = std::filesystem::path(F("a.mpg")).filename().string();
    const std::string shortName = std::filesystem::path(F("short.mpg")).filename().string();
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.front(), "Seeking... " + a + "(1)");
    double lastTime = -1;
    bool second = false;
    for (const auto& s : status) {
        // Only "Total " lines carry the running output time, parsed from after that 6-character
        // prefix.
        if (s.rfind("Total ", 0) != 0) continue;
        const double t = std::stod(s.substr(6));
        EXPECT_GT(t, lastTime) << s;
        lastTime = t;
        second = second || s.find(shortName + "(2)") != std::string::npos;
    }
    EXPECT_TRUE(second);
    // The output time should end near 1.5 s from item 1 plus 3 s from item 2, that is 4.5 s.
    EXPECT_NEAR(lastTime, 1.5 + 3.0, 0.6);
}

TEST_F(BindE2E, MixedMPEG1BitRatesWriteTheVariableRateMarker) {
    const std::string out = F("mixed.mpg");
    const auto r = Bind({"--type", "mpeg1", "-o", out, F("a.mpg") + "@0,1", F("fast.mpg")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto v = Video(out);
    ASSERT_GT(v.size(), 12u);
    ASSERT_EQ(v[3], 0xB3);
    // The bit-rate field of the sequence header whose code ends in v[3]: 18 bits taken from byte
    // 8, byte 9 and the top two bits of byte 10, after the sizes, aspect and frame rate in bytes 4
    // to 7. The test expects all ones for a variable rate.
    const uint32_t rate = (uint32_t(v[8]) << 10) | (uint32_t(v[9]) << 2) | (v[10] >> 6);
    EXPECT_EQ(rate, 0x3FFFFu);
    // Every picture of a variable-rate result says so.
    for (size_t i = 0; i + 8 <= v.size(); ++i)
        if (v[i] == 0 && v[i + 1] == 0 && v[i + 2] == 1 && v[i + 3] == 0) {
            const uint32_t w = (uint32_t(v[i + 4]) << 24) | (uint32_t(v[i + 5]) << 16) |
                               (uint32_t(v[i + 6]) << 8) | v[i + 7];
            // The 16 bits after the 10-bit temporal reference and 3-bit picture type must also be
            // all ones.
            ASSERT_EQ((w >> 3) & 0xFFFF, 0xFFFFu) << i;
        }
    const auto decode = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"});
    EXPECT_EQ(decode.output, "");
}

TEST_F(BindE2E, IncompatibleOrBadEntriesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Cases: a file with a different aspect ratio, a start after the end, a start at 60 s in a 4 s
    // file, and a file that is not MPEG.
    const std::vector<Case> cases = {
        {{F("a.mpg"), F("wide.mpg")}, "File wide.mpg is not compatible with other MPEG file."},
        {{F("a.mpg") + "@3,2"}, "at or past its end"},
        {{F("a.mpg") + "@60"}, "at or past its end"},
        {{F("a.mpg"), F("nothing.txt")}, "nothing.txt"},
    };
    test::WriteFileBytes(F("nothing.txt"), {'h', 'e', 'l', 'l', 'o'});
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--type", "vcd", "-o", F("refused.mpg")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Bind(args);
        // Each refusal exits with 1, names the problem in its output and leaves no output file.
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(std::filesystem::exists(F("refused.mpg")));
    }
    // Auto-correction leaves the misfit out with a warning.
    const auto r = Bind(
        {"--type", "vcd", "-o", F("corrected.mpg"), "--auto-correct", F("a.mpg") + "@0,1", F("wide.mpg")});
    // Exit code 3 marks a result that was written with corrections.
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("wide.mpg"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::exists(F("corrected.mpg")));
}

TEST(BindTimes, TextAndFields) {
    struct Case {
        const char* text;
        bool end;
        long double seconds;
    };
    // Accepts plain seconds, mm:ss and h:mm:ss.f, ignores surrounding spaces and takes ';' like
    // ':'. "(last)" gives -1 only as an end time and 0 as a start. A non-numeric field counts as
    // 0, so x:10 is 10 s, and a leading minus makes the whole time negative.
    for (const Case c : {Case{"90", false, 90}, Case{"01:30", false, 90}, Case{"1:02:03.5", false, 3723.5},
                         Case{" 2;05 ", false, 125}, Case{"(last)", true, -1}, Case{"(Last)", false, 0},
                         Case{"x:10", false, 10}, Case{"-00:10", false, -10}}) {
        EXPECT_NEAR(static_cast<double>(ParseToolTime(c.text, c.end)), static_cast<double>(c.seconds), 1e-9)
            << c.text;
    }
    // Times print as mm:ss.cc below an hour and hh:mm:ss.cc above; -1 as an end prints "(Last)".
    EXPECT_EQ(ToolTimeText(75.5, false), "01:15.50");
    EXPECT_EQ(ToolTimeText(3725.25, false), "01:02:05.25");
    EXPECT_EQ(ToolTimeText(-1, true), "(Last)");
    EXPECT_EQ(ToolTimeText(5, false), "00:05.00");
}

} // namespace
} // namespace korvane
