// Planning seen through a real decoder: picture types, forced types, pulldown
// flags and the automatic inverse pulldown, checked with ffprobe and ffmpeg.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace korvane::test;

// One decoded frame as ffprobe reports it. '?' and -1 remain when the line lacks that field.
struct TFrameInfo {
    char type = '?';
    int tff = -1, repeat = -1;
    double time = -1;
};

// Asks ffprobe for four frame fields in compact form, where each frame is one
// "frame|key=value|..." line. rfind with position 0 is a prefix test, so any other output line is
// skipped.
std::vector<TFrameInfo> Frames(const std::string& path) {
    const std::string out = Probe(
        path, {"-show_frames", "-show_entries",
               "frame=pict_type,top_field_first,repeat_pict,best_effort_timestamp_time", "-of", "compact"});
    std::vector<TFrameInfo> frames;
    std::istringstream in(out);
    std::string line;
    // The time pattern allows only digits and a dot, so a timestamp printed as "N/A" leaves time
    // at -1. PulldownFlagsAndDuration relies on this.
    const std::regex type("pict_type=([IPB])"), tff("top_field_first=(\\d)"), rep("repeat_pict=(\\d)"),
        time("best_effort_timestamp_time=([0-9.]+)");
    while (std::getline(in, line)) {
        if (line.rfind("frame|", 0) != 0) continue;
        TFrameInfo f;
        std::smatch m;
        if (std::regex_search(line, m, type)) f.type = m[1].str()[0];
        if (std::regex_search(line, m, tff)) f.tff = std::stoi(m[1]);
        if (std::regex_search(line, m, rep)) f.repeat = std::stoi(m[1]);
        if (std::regex_search(line, m, time)) f.time = std::stod(m[1]);
        frames.push_back(f);
    }
    return frames;
}

// Joins the picture types in the order ffprobe lists the frames, for example "IBBP".
std::string Types(const std::vector<TFrameInfo>& frames) {
    std::string s;
    for (const auto& f : frames)
        s += f.type;
    return s;
}

// Runs the encoder built with the tests. An ASSERT failure here returns only from this helper, not
// from the calling test, though the failure is still recorded.
void Kvenc(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {Tool("kvenc")};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = test::Run(argv);
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Each row passes a --gop string, open or closed, and a frame count, and gives the expected type
// string. The closed rows part from the open one at frame 12. In every row, trailing frames that
// have no later anchor come out as P rather than B ("...IBBPP").
TEST(PlanningE2E, PictureTypesFollowTheGOPTables) {
    ScratchDir dir;
    const struct {
        const char* gop;
        bool closed;
        int frames;
        const char* types;
    } cases[] = {
        {"1,4,2", false, 20, "IBBPBBPBBPBBPBBIBBPP"},
        {"1,4,2", true, 20, "IBBPBBPBBPBBPIBBPBBP"},
        {"1,4,2", true, 18, "IBBPBBPBBPBBPIBBPP"},
        {"2,1,1", false, 10, "IBPBIBPBIP"},
        {"1,3,0", false, 9, "IPPPIPPPI"},
        {"1,0,0", false, 5, "IIIII"},
    };
    // The same output name is reused, so each case overwrites the previous stream.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.gop << (c.closed ? " closed" : " open"));
        const std::string out = dir.File("gop.m2v");
        std::vector<std::string> args = {
            "--demo", "--demo-size", "176x144", "--frames", std::to_string(c.frames),
            "--gop",  c.gop,         "-o",      out};
        if (c.closed) args.push_back("--closed-gop");
        Kvenc(args);
        EXPECT_EQ(Types(Frames(out)), c.types);
    }
}

TEST(PlanningE2E, ForcedTypesLandOnTheirFrames) {
    ScratchDir dir;
    const std::string list = dir.File("list.txt");
    std::ofstream(list) << "5\r\n9,B\r\n12,P\r\n16,I,FrameQuality=1.5\r\n";
    const std::string out = dir.File("forced.m2v");
    Kvenc({"--demo", "--demo-size", "176x144", "--frames", "24", "--gop", "1,4,2", "--overrides", list, "-o",
           out});
    const std::string t = Types(Frames(out));
    ASSERT_EQ(t.size(), 24u);
    EXPECT_EQ(t[5], 'I');
    EXPECT_EQ(t[4], 'P'); // the B before a forced I becomes P
    EXPECT_EQ(t[9], 'B');
    EXPECT_EQ(t[12], 'P');
    EXPECT_EQ(t[16], 'I');
    EXPECT_EQ(t[15], 'P');
    EXPECT_EQ(t.substr(0, 4), "IBBP");

    // A malformed matrix names its line and writes nothing.
    std::ofstream(list) << "1\n2,I,QuantizeMatrix=12:34\n";
    const std::string bad = dir.File("bad.m2v");
    const CommandResult r = test::Run(
        {Tool("kvenc"), "--demo", "--demo-size", "176x144", "--frames", "4", "--overrides", list, "-o", bad});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("line 2"), std::string::npos) << r.output;
    EXPECT_TRUE(ReadFileBytes(bad).empty());
}

TEST(PlanningE2E, SceneChangeStartsAnIPicture) {
    ScratchDir dir;
    const std::string src = dir.File("cut.y4m");
    // Builds 50 frames: one second of testsrc and one of smptebars at 25 fps, so the picture
    // content changes completely at frame 25.
    const CommandResult g = test::Run({"ffmpeg",
                                       "-nostdin",
                                       "-v",
                                       "error",
                                       "-y",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc=size=176x144:rate=25:duration=1",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "smptebars=size=176x144:rate=25:duration=1",
                                       "-filter_complex",
                                       "[0:v][1:v]concat=n=2:v=1[v]",
                                       "-map",
                                       "[v]",
                                       "-pix_fmt",
                                       "yuv420p",
                                       src});
    ASSERT_EQ(g.exitCode, 0) << g.output;
    const std::string plain = dir.File("plain.m2v"), scene = dir.File("scene.m2v");
    Kvenc({"-i", src, "--gop", "1,30,2", "-o", plain});
    Kvenc({"-i", src, "--gop", "1,30,2", "--scene-change", "-o", scene});
    const std::string a = Types(Frames(plain)), b = Types(Frames(scene));
    ASSERT_EQ(b.size(), 50u);
    EXPECT_NE(a[25], 'I');
    EXPECT_EQ(b[25], 'I');
    EXPECT_EQ(std::count(b.begin(), b.end(), 'I'), 2);
}

// Encodes 48 pictures at 24000/1001 fps in pulldown mode. The flags must repeat every four
// pictures as top-first/repeat pairs (1,0), (1,1), (0,0), (0,1). Those four pictures carry 2+3+2+3
// = 10 fields, which is 5 frames at 29.97.
TEST(PlanningE2E, PulldownFlagsAndDuration) {
    ScratchDir dir;
    const std::string src = dir.File("film.y4m");
    const CommandResult g =
        test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                   "testsrc=size=176x144:rate=24000/1001", "-frames:v", "48", "-pix_fmt", "yuv420p", src});
    ASSERT_EQ(g.exitCode, 0) << g.output;
    const std::string out = dir.File("pulldown.m2v");
    Kvenc({"-i", src, "--encode-mode", "pulldown", "-o", out});
    const std::vector<TFrameInfo> f = Frames(out);
    ASSERT_EQ(f.size(), 48u);
    const int tff[4] = {1, 1, 0, 0}, rff[4] = {0, 1, 0, 1};
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_EQ(f[i].tff, tff[i % 4]) << i;
        EXPECT_EQ(f[i].repeat, rff[i % 4]) << i;
    }
    // 48 film frames last 48 / 23.976 s: each picture advances 1.25 frames of 29.97.
    size_t last = f.size() - 1;
    // Steps back over trailing frames whose time stayed -1. It stops at index 0 so the index
    // cannot wrap.
    while (last > 0 && f[last].time < 0)
        --last; // the decoder leaves the final time open
    ASSERT_GE(last, 40u);
    // Each picture spans 1.25 periods of 1001/30000 s. For last = 47 that is 47 * 1.25 * 1001 /
    // 30000 ≈ 1.9603 s from the first timestamp.
    EXPECT_NEAR(f[last].time - f.front().time, last * 1.25 * 1001 / 30000, 0.01);
    // Decoding at the stream's 29.97 fps gives 60 frames for 48 pictures.
    // Constant-rate output makes the decoder show the repeated fields as frames.
    const std::string raw = dir.File("shown.yuv");
    const CommandResult d = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-y", "-i", out,
                                       "-fps_mode", "cfr", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw});
    ASSERT_EQ(d.exitCode, 0) << d.output;
    // A 176x144 yuv420p frame is 176*144*3/2 = 38016 bytes. 48 pictures at 1.25 frames each should
    // give 60 shown frames.
    const size_t shown = test::ReadFileBytes(raw).size() / (176 * 144 * 3 / 2);
    EXPECT_GE(shown, 60u);
    EXPECT_LE(shown, 62u); // the converter may hold the last picture up to two more periods
}

// Makes 40 film frames that scroll, so that each differs from the next. The telecine filter turns
// them into 50 pictures (40 * 5 / 4). The encoder must report 80 of 100 fields kept (40*2 of 50*2)
// and code 40 pictures.
TEST(PlanningE2E, InversePulldownRecoversFilmFrames) {
    ScratchDir dir;
    const std::string film = dir.File("film.y4m"), telecined = dir.File("tc.y4m");
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=176x144:rate=24000/1001,scroll=horizontal=0.01", "-frames:v", "40",
                         "-pix_fmt", "yuv420p", film})
                  .exitCode,
              0);
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", film, "-vf", "telecine", "-pix_fmt",
                         "yuv420p", telecined})
                  .exitCode,
              0);
    const std::string out = dir.File("ivtc.m2v");
    const CommandResult r = test::Run(
        {Tool("kvenc"), "-i", telecined, "--encode-mode", "inverse-pulldown", "-q", "2", "-v", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Inverse 3:2 pulldown state = 80/100 (Output/Input field count)"),
              std::string::npos)
        << r.output;
    const std::vector<TFrameInfo> f = Frames(out);
    ASSERT_EQ(f.size(), 40u); // 50 telecined pictures, 40 coded
    int repeats = 0;
    for (const auto& x : f)
        repeats += x.repeat == 1;
    // Roughly every other coded picture carries the repeat flag, so 40 pictures give 20, or 19
    // when the last one loses it.
    EXPECT_GE(repeats, 19); // the last frame ends the stream without its repeat
    EXPECT_LE(repeats, 20);

    // Each coded picture is the film frame it came from.
    std::string errors;
    const std::vector<uint8_t> decoded = DecodeToRaw(out, "yuv420p", &errors);
    ASSERT_FALSE(decoded.empty()) << errors;
    const std::vector<uint8_t> original = DecodeToRaw(film, "yuv420p");
    const size_t frame = 176 * 144 * 3 / 2;
    ASSERT_EQ(decoded.size(), 40 * frame);
    ASSERT_EQ(original.size(), 40 * frame);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_GT(Psnr(decoded.data() + i * frame, original.data() + i * frame, 176 * 144), 32.0) << i;
}

} // namespace
} // namespace korvane
