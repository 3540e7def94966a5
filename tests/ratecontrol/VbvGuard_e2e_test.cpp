// Constant-rate streams that overshoot their pictures' buffer room (a whip pan
// coded I-only, a noisy zoom with a hard cut in 4:2:2) and the rate of a stream
// that ends in a short GOP list, replayed through the independent VBV checker.
#include "VbvChecker.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {
namespace {

constexpr double kFrameRate = 30000.0 / 1001.0;

std::string MakeClip(const ScratchDir& dir, const std::string& name, const std::string& graph, int frames,
                     const char* pixelFormat) {
    const std::string path = dir.File(name + ".y4m");
    const auto r =
        Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", graph, "-frames:v",
             std::to_string(frames), "-pix_fmt", pixelFormat, "-strict", "-1", "-f", "yuv4mpegpipe", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
}

// Two calm pictures, then a fast pan across a wide, very noisy pattern: the
// third picture is far busier than the pictures its quantiser is judged by, and
// the first two have drained the buffer.
std::string WhipPan(const ScratchDir& dir) {
    return MakeClip(dir, "whip",
                    "testsrc2=s=720x480:r=30000/1001,trim=end_frame=2[a];"
                    "testsrc2=s=2400x480:r=30000/1001,noise=alls=80:allf=t,"
                    "crop=720:480:x='min(n*160,1680)':y=0,trim=end_frame=10[b];[a][b]concat=n=2:v=1",
                    12, "yuv420p");
}

// A slow zoom that cuts hard to a pan over heavy noise, in 4:2:2.
std::string ZoomCut(const ScratchDir& dir) {
    return MakeClip(dir, "cut",
                    "testsrc2=s=720x480:r=30000/1001,zoompan=z='1+0.01*on':d=1:s=720x480:fps=30000/1001,"
                    "trim=end_frame=20[a];"
                    "testsrc2=s=2400x480:r=30000/1001,noise=alls=100:allf=t,"
                    "crop=720:480:x='min(n*40,1680)':y=0,trim=end_frame=10[b];[a][b]concat=n=2:v=1",
                    30, "yuv422p");
}

struct Encoded {
    CommandResult run;
    std::vector<uint8_t> bytes;
    TVbvReport vbv;
};

Encoded Kvenc(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
    const std::string out = dir.File(name);
    std::vector<std::string> argv = {Tool("kvenc"), "-o", out, "-v"};
    argv.insert(argv.end(), args.begin(), args.end());
    Encoded e;
    e.run = test::Run(argv);
    e.bytes = ReadFileBytes(out);
    if (!e.bytes.empty()) e.vbv = CheckVbv(e.bytes);
    return e;
}

TEST(VbvGuard, OvershootingPicturesNoLongerUnderflow) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string clip;
        std::vector<std::string> args;
        bool referenceUnderflows; // the original rules overrun the buffer here
    };
    const Case cases[] = {
        {"whip pan, I-only, 9 Mbit/s",
         WhipPan(dir),
         {"--gop", "1,0,0", "--rc", "cbr", "--bitrate", "9000"},
         true},
        {"zoom and cut, 4:2:2, 15 Mbit/s",
         ZoomCut(dir),
         {"--chroma", "422", "--rc", "cbr", "--bitrate", "15000"},
         false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-i", c.clip};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto referenceArgs = args;
        referenceArgs.insert(referenceArgs.end(), {"--tune", "reference"});
        const auto reference = Kvenc(dir, "reference.m2v", referenceArgs);
        ASSERT_EQ(reference.run.exitCode, 0) << c.name << reference.run.output;
        ASSERT_TRUE(reference.vbv.ok) << c.name << reference.vbv.error;
        if (c.referenceUnderflows) {
            // The clip does provoke the overrun the guard exists for.
            EXPECT_GE(reference.vbv.underflows, 1) << c.name;
        }

        // The default rules, in the normal mode and in the best mode (its
        // rate-distortion quantisation and mode checks keep the buffer too).
        for (const char* motion : {"normal", "highcq"}) {
            auto modeArgs = args;
            modeArgs.insert(modeArgs.end(), {"--motion", motion});
            const auto guarded = Kvenc(dir, std::string(motion) + ".m2v", modeArgs);
            const std::string what = std::string(c.name) + ", " + motion;
            ASSERT_EQ(guarded.run.exitCode, 0) << what << guarded.run.output;
            ASSERT_TRUE(guarded.vbv.ok) << what << guarded.vbv.error;
            EXPECT_TRUE(guarded.vbv.constantRate) << what;
            EXPECT_EQ(guarded.vbv.underflows, 0)
                << what << ": " << (guarded.vbv.problems.empty() ? "" : guarded.vbv.problems.front());
            EXPECT_EQ(guarded.vbv.overflows, 0) << what;
            EXPECT_EQ(guarded.vbv.delayMismatches, 0) << what;
            EXPECT_EQ(guarded.run.output.find("VBV buffer underflow ("), std::string::npos) << what;
            EXPECT_EQ(guarded.vbv.pictures.size(), reference.vbv.pictures.size()) << what;
        }
    }
}

TEST(VbvGuard, ShortLastGopKeepsTheRate) {
    ScratchDir dir;
    // 300 pictures of GOP 1,4,2: the stream ends in a list of two pictures.
    constexpr int kFrames = 300;
    const std::string clip =
        MakeClip(dir, "ten", "testsrc2=s=352x240:r=30000/1001,noise=alls=8:allf=t", kFrames, "yuv420p");
    const double seconds = kFrames / kFrameRate;
    for (const char* tune : {"default", "reference"}) {
        const auto e = Kvenc(dir, std::string(tune) + ".m1v",
                             {"-i", clip, "--video-type", "mpeg1", "--rc", "cbr", "--bitrate", "1150",
                              "--vbv", "40960", "--tune", tune});
        ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
        ASSERT_TRUE(e.vbv.Clean()) << tune << ": " << (e.vbv.problems.empty() ? "" : e.vbv.problems.front());
        ASSERT_EQ(e.vbv.pictures.size(), static_cast<size_t>(kFrames));
        const double rate = 8.0 * static_cast<double>(e.bytes.size()) / seconds;
        if (std::string(tune) == "default")
            EXPECT_NEAR(rate / 1150000.0, 1.0, 0.005) << rate;
        else
            EXPECT_GT(rate / 1150000.0, 1.005) << "the reference rules overshoot: " << rate;
    }
}

} // namespace
} // namespace korvane::test
