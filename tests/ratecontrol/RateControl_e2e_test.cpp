// kvenc's rate-control modes end to end: streams are replayed through the
// independent VBV checker and decoded with ffmpeg.
#include "VbvChecker.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

constexpr double kFrameRate = 30000.0 / 1001.0;
// 13 + 20 x 15 pictures: the stream ends on a whole GOP of the default 1,4,2
// pattern (a short last GOP is budgeted as half a GOP; see the unit tests).
constexpr int kTenSeconds = 313;

// A YUV4MPEG2 clip from one of ffmpeg's test sources.
std::string MakeClip(const ScratchDir& dir, const std::string& name, const std::string& source, int frames) {
    const std::string path = dir.File(name + ".y4m");
    const auto r =
        test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-frames:v",
                   std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
}

std::string Textured(int frames, const ScratchDir& dir) {
    return MakeClip(dir, "textured" + std::to_string(frames), "testsrc2=s=352x240:r=30000/1001", frames);
}

struct Encoded {
    CommandResult run;
    std::string path;
    std::vector<uint8_t> bytes;
    TVbvReport vbv;
};

Encoded Kvenc(const ScratchDir& dir, const std::string& name, std::vector<std::string> args) {
    const std::string out = dir.File(name);
    std::vector<std::string> argv = {Tool("kvenc"), "-o", out, "-v"};
    argv.insert(argv.end(), args.begin(), args.end());
    Encoded e;
    e.run = test::Run(argv);
    e.path = out;
    e.bytes = ReadFileBytes(out);
    if (!e.bytes.empty()) e.vbv = CheckVbv(e.bytes);
    return e;
}

double Seconds(int frames) {
    return frames / kFrameRate;
}

// Pictures ffmpeg decodes from the stream (without frame-rate conversion).
int DecodedFrames(const Encoded& e) {
    const std::string out = Probe(e.path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                           "stream=nb_read_frames", "-of", "default=nw=1:nk=1"});
    return out.empty() ? -1 : std::stoi(out);
}

TEST(RateControlStreams, CbrKeepsTheVbvAndTheRate) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int frames;
        double rate;
        int64_t bufferBits;
        bool sizeCheck;
    };
    const std::string clip = Textured(kTenSeconds, dir);
    const Case cases[] = {
        {"video-cd",
         {"-i", clip, "--video-type", "mpeg1", "--rc", "cbr", "--bitrate", "1150", "--vbv", "40960"},
         kTenSeconds,
         1150000,
         40960 * 8,
         true},
        // 13 + 7 x 15 pictures of the built-in moving pattern at DVD size.
        {"dvd",
         {"--demo", "--demo-size", "720x480", "--frames", "118", "--rc", "cbr", "--bitrate", "6000", "--vbv",
          "229376"},
         118,
         6000000,
         229376 * 8,
         false},
    };
    for (const auto& c : cases) {
        const auto e = Kvenc(dir, std::string(c.name) + ".mpv", c.args);
        ASSERT_EQ(e.run.exitCode, 0) << c.name << ": " << e.run.output;
        ASSERT_TRUE(e.vbv.ok) << c.name << ": " << e.vbv.error;
        EXPECT_TRUE(e.vbv.constantRate) << c.name;
        EXPECT_EQ(e.vbv.bitRate, c.rate) << c.name;
        EXPECT_EQ(e.vbv.bufferBits, c.bufferBits) << c.name;
        EXPECT_EQ(e.vbv.pictures.size(), static_cast<size_t>(c.frames)) << c.name;
        EXPECT_EQ(e.vbv.underflows, 0) << c.name << ": " << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
        EXPECT_EQ(e.vbv.overflows, 0) << c.name << ": " << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
        EXPECT_EQ(e.vbv.delayMismatches, 0)
            << c.name << ": " << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
        EXPECT_LT(e.vbv.maxDelayError, 2.0) << c.name;
        // The encoder's own model agrees.
        EXPECT_NE(e.run.output.find("Number of VBV buffer underflows = 0"), std::string::npos) << c.name;
        EXPECT_NE(e.run.output.find("Number of VBV buffer overflows = 0"), std::string::npos) << c.name;
        EXPECT_EQ(e.run.output.find("VBV buffer underflow ("), std::string::npos) << c.name;
        if (c.sizeCheck) {
            const double expected = c.rate * Seconds(c.frames) / 8;
            EXPECT_NEAR(static_cast<double>(e.bytes.size()), expected, expected * 0.01) << c.name;
        }
        EXPECT_EQ(DecodedFrames(e), c.frames) << c.name;
    }
}

TEST(RateControlStreams, TwoPassVbrHitsTheAverageUnderThePeak) {
    ScratchDir dir;
    const std::string clip = Textured(kTenSeconds, dir);
    const auto e = Kvenc(dir, "vbr2.m2v",
                         {"-i", clip, "--rc", "vbr2pass", "--bitrate", "1500", "--max-bitrate", "3000",
                          "--min-bitrate", "300", "--level", "8"});
    ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
    ASSERT_TRUE(e.vbv.ok);
    const double average = e.bytes.size() * 8.0 / Seconds(kTenSeconds);
    EXPECT_NEAR(average, 1500000, 1500000 * 0.03);
    // No one second of pictures holds more than a second at the peak rate.
    EXPECT_LE(PeakBitsPerSecond(e.vbv), 3000000);
    TVbvCheckOptions atPeak;
    atPeak.bitRate = 3000000;
    EXPECT_EQ(CheckVbv(e.bytes, atPeak).underflows, 0);
    EXPECT_FALSE(e.vbv.constantRate);
    EXPECT_EQ(e.vbv.underflows, 0) << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
    // The analysis pass writes no picture lines: one line per coded picture.
    size_t lines = 0;
    for (size_t p = e.run.output.find("frame="); p != std::string::npos;
         p = e.run.output.find("frame=", p + 1))
        ++lines;
    EXPECT_EQ(lines, static_cast<size_t>(kTenSeconds));
    EXPECT_EQ(DecodedFrames(e), kTenSeconds);
}

TEST(RateControlStreams, VbrManualPeakAndMpeg1VbrHeader) {
    ScratchDir dir;
    const std::string clip = Textured(148, dir); // 13 + 9 x 15: whole GOPs
    struct Case {
        const char* type;
        int64_t bitRateValue; // expected header field
    };
    for (const Case c : {Case{"mpeg1", 0x3FFFF}, Case{"mpeg2", 2000000 / 400}}) {
        const auto e =
            Kvenc(dir, std::string("vm.") + c.type,
                  {"-i", clip, "--video-type", c.type, "--rc", "vbr-manual", "--max-bitrate", "2000"});
        ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
        ASSERT_TRUE(e.vbv.ok);
        EXPECT_EQ(e.vbv.bitRateValue, c.bitRateValue) << c.type;
        for (const auto& p : e.vbv.pictures)
            EXPECT_EQ(p.vbvDelay, 0xFFFF) << c.type;
        // No one second of pictures holds much more than a second at the peak rate
        // (windows run in coded order: two whole GOPs at their budget plus the next
        // GOP's I picture, which the buffer had stored ahead, may pass it slightly),
        // and replayed at the peak rate the buffer never runs dry.
        EXPECT_LE(PeakBitsPerSecond(e.vbv), 2000000 * 1.01) << c.type;
        // The buffer starts seven-eighths full: the whole stream fits the peak rate
        // over its duration plus one buffer.
        EXPECT_LE(e.bytes.size() * 8.0, 2000000 * Seconds(148) + e.vbv.bufferBits) << c.type;
        TVbvCheckOptions o;
        o.bitRate = 2000000;
        EXPECT_EQ(CheckVbv(e.bytes, o).underflows, 0) << c.type;
        EXPECT_EQ(DecodedFrames(e), 148) << c.type;
    }
    // MPEG-1 CBR writes its rate and real delays.
    const auto cbr =
        Kvenc(dir, "cbr.m1v", {"-i", clip, "--video-type", "mpeg1", "--rc", "cbr", "--bitrate", "1150"});
    ASSERT_TRUE(cbr.vbv.ok);
    EXPECT_EQ(cbr.vbv.bitRateValue, 1150000 / 400);
    EXPECT_NE(cbr.vbv.pictures.front().vbvDelay, 0xFFFF);
    EXPECT_EQ(DecodedFrames(cbr), 148);
}

TEST(RateControlStreams, CqSizeAndPsnrRiseWithQuality) {
    ScratchDir dir;
    const std::string clip = Textured(30, dir);
    const auto source = DecodeToRaw(clip, "yuv420p");
    ASSERT_FALSE(source.empty());
    std::map<int, std::pair<size_t, double>> results;
    for (int q : {30, 60, 90}) {
        const auto e = Kvenc(dir, "cq" + std::to_string(q) + ".m2v",
                             {"-i", clip, "--rc", "cq", "--quality", std::to_string(q), "--level", "8",
                              "--max-bitrate", "15000"});
        ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
        const auto decoded = DecodeToRaw(e.path, "yuv420p");
        ASSERT_EQ(decoded.size(), source.size()) << q;
        results[q] = {e.bytes.size(), Psnr(source.data(), decoded.data(), source.size())};
        // CQ lines carry no estimate.
        EXPECT_NE(e.run.output.find("frame=       0 [I] compressed size="), std::string::npos) << q;
    }
    EXPECT_LT(results[30].first, results[60].first);
    EXPECT_LT(results[60].first, results[90].first);
    EXPECT_LT(results[30].second, results[60].second);
    EXPECT_LT(results[60].second, results[90].second);
}

TEST(RateControlStreams, EveryModeCodesADecodableStream) {
    ScratchDir dir;
    const int frames = 58; // 13 + 3 x 15: whole GOPs
    const std::string clip = Textured(frames, dir);
    struct Case {
        const char* mode;
        bool constantRate;
        double low, high; // average bit rate bounds
        bool vbvClean;
    };
    const Case cases[] = {
        {"cbr", true, 2.97e6, 3.03e6, true},
        // 3 Mbit/s is more than this clip's I and P pictures can spend even at the
        // finest quantiser, and the B pictures' targets are capped, so two-pass
        // falls short here; its accuracy is checked at a usable rate above.
        {"vbr2pass", false, 2.5e6, 3.09e6, true},
        {"vbr-manual", false, 1e6, 5e6, true},
        {"vbr-auto", false, 0.5e6, 5e6, true},
        {"cq", false, 0.5e6, 5e6, true},
        // No look-ahead: the last pictures may run a little over the rate.
        {"rt-cbr", true, 2.9e6, 3.1e6, true},
        {"rt-cq", false, 0.5e6, 5e6, true},
    };
    for (const auto& c : cases) {
        const auto e = Kvenc(dir, std::string(c.mode) + ".m2v",
                             {"-i", clip, "--rc", c.mode, "--bitrate", "3000", "--max-bitrate", "5000",
                              "--min-bitrate", "500", "--quality", "60", "--level", "8"});
        ASSERT_EQ(e.run.exitCode, 0) << c.mode << ": " << e.run.output;
        ASSERT_TRUE(e.vbv.ok) << c.mode;
        EXPECT_EQ(e.vbv.constantRate, c.constantRate) << c.mode;
        EXPECT_EQ(e.vbv.bitRate, c.constantRate ? 3000000 : 5000000) << c.mode;
        const double average = e.bytes.size() * 8.0 / Seconds(frames);
        EXPECT_GE(average, c.low) << c.mode;
        EXPECT_LE(average, c.high) << c.mode;
        if (c.vbvClean) {
            EXPECT_EQ(e.vbv.underflows + e.vbv.overflows + e.vbv.delayMismatches, 0)
                << c.mode << ": " << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
            EXPECT_NE(e.run.output.find("Number of VBV buffer underflows = 0"), std::string::npos) << c.mode;
        }
        EXPECT_EQ(DecodedFrames(e), frames) << c.mode;
    }
}

// quantiser_scale_code of every slice of an MPEG-2 stream (pictures below 2800 lines).
std::vector<int> SliceQuantisers(const std::vector<uint8_t>& d) {
    std::vector<int> q;
    for (size_t i = 0; i + 4 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] >= 0x01 && d[i + 3] <= 0xAF)
            q.push_back(d[i + 4] >> 3);
    return q;
}

TEST(RateControlStreams, EdgeCases) {
    ScratchDir dir;
    const std::string still = MakeClip(dir, "still", "color=c=0x808080:s=352x240:r=30000/1001", kTenSeconds);
    const std::string bars = MakeClip(dir, "bars", "smptebars=s=352x240:r=30000/1001", 30);
    const std::string textured = Textured(150, dir);

    {
        // An all-static CBR source still averages the rate, through zero stuffing.
        const auto e = Kvenc(
            dir, "still.m1v",
            {"-i", still, "--video-type", "mpeg1", "--rc", "cbr", "--bitrate", "1150", "--vbv", "40960"});
        ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
        const double expected = 1150000 * Seconds(kTenSeconds) / 8;
        EXPECT_NEAR(static_cast<double>(e.bytes.size()), expected, expected * 0.01);
        ASSERT_TRUE(e.vbv.ok);
        EXPECT_EQ(e.vbv.overflows, 0) << (e.vbv.problems.empty() ? "" : e.vbv.problems[0]);
        EXPECT_EQ(e.vbv.underflows, 0);
        EXPECT_EQ(e.vbv.delayMismatches, 0);
        // Zero bytes before the sequence end code.
        ASSERT_GT(e.bytes.size(), 64u);
        for (size_t i = e.bytes.size() - 36; i < e.bytes.size() - 4; ++i)
            EXPECT_EQ(e.bytes[i], 0) << i;
        EXPECT_EQ(DecodedFrames(e), kTenSeconds);
    }
    {
        // VBR_Auto: quality 0 is held up by the floor, quality 100 down by the peak.
        struct Row {
            const char* quality;
            double low, high;
        };
        for (const Row r : {Row{"0", 0.97e6, 1.1e6}, Row{"100", 1.5e6, 3.0e6}}) {
            const auto e = Kvenc(dir, std::string("auto") + r.quality + ".m2v",
                                 {"-i", textured, "--rc", "vbr-auto", "--quality", r.quality, "--min-bitrate",
                                  "1000", "--max-bitrate", "3000", "--level", "8"});
            ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
            const double average = e.bytes.size() * 8.0 / Seconds(150);
            EXPECT_GE(average, r.low) << r.quality;
            EXPECT_LE(average, r.high) << r.quality;
            EXPECT_EQ(DecodedFrames(e), 150) << r.quality;
        }
    }
    {
        // CQ at quality 100: quantiser code 1 everywhere, unless the peak forces coarser
        // ones. The quantiser model starts from its initial complexity, so the first
        // picture's opening slices may be coarser; every later slice is 1.
        const auto best =
            Kvenc(dir, "q100.m2v",
                  {"-i", bars, "--rc", "cq", "--quality", "100", "--level", "8", "--max-bitrate", "15000"});
        ASSERT_EQ(best.run.exitCode, 0) << best.run.output;
        const auto q = SliceQuantisers(best.bytes);
        ASSERT_EQ(q.size(), 30u * 15u);
        for (size_t i = 15; i < q.size(); ++i)
            EXPECT_EQ(q[i], 1) << "slice " << i;
        EXPECT_EQ(DecodedFrames(best), 30);
        const auto starved =
            Kvenc(dir, "q100low.m2v",
                  {"-i", bars, "--rc", "cq", "--quality", "100", "--level", "8", "--max-bitrate", "300"});
        ASSERT_EQ(starved.run.exitCode, 0) << starved.run.output;
        int above = 0;
        for (int v : SliceQuantisers(starved.bytes))
            above += v > 1;
        EXPECT_GT(above, 0);
        EXPECT_EQ(DecodedFrames(starved), 30);
    }
    {
        // VBR with a floor and padding: small pictures are preceded by zero stuffing.
        struct Row {
            bool padding;
            double low, high;
        };
        for (const Row r : {Row{true, 0.95 * 1.5e6, 1.7e6}, Row{false, 0, 0.5e6}}) {
            std::vector<std::string> args = {
                "-i",      still, "--rc",     "vbr-manual", "--max-bitrate", "3000", "--min-bitrate", "1500",
                "--level", "8",   "--frames", "150"};
            if (r.padding) args.push_back("--padding");
            const auto e = Kvenc(dir, r.padding ? "pad.m2v" : "nopad.m2v", args);
            ASSERT_EQ(e.run.exitCode, 0) << e.run.output;
            const double average = e.bytes.size() * 8.0 / Seconds(150);
            EXPECT_GE(average, r.low) << r.padding;
            EXPECT_LE(average, r.high) << r.padding;
            EXPECT_EQ(DecodedFrames(e), 150) << r.padding;
        }
    }
    {
        // Two-pass VBR reads its input twice: standard input is refused.
        const auto e = test::Run({Tool("kvenc"), "-i", "-", "-o", dir.File("x.m2v"), "--rc", "vbr2pass"});
        EXPECT_EQ(e.exitCode, 2);
        EXPECT_NE(e.output.find("two-pass"), std::string::npos) << e.output;
        // Option mistakes are usage errors.
        for (const std::vector<std::string>& bad : {std::vector<std::string>{"--rc", "fast"},
                                                    {"--rc", "cbr", "--quality", "101"},
                                                    {"--rc", "cbr", "--vbv", "1000"},
                                                    {"--rc", "cq", "--quality-p", "x"}}) {
            std::vector<std::string> argv = {Tool("kvenc"), "-i", bars, "-o", dir.File("bad.m2v")};
            argv.insert(argv.end(), bad.begin(), bad.end());
            const auto r = test::Run(argv);
            EXPECT_EQ(r.exitCode, 2) << bad[1] << ": " << r.output;
        }
        // Without --bitrate an MPEG-2 CBR stream takes 6 Mbit/s, or less when its level allows less.
        const auto lowLevel = Kvenc(dir, "default.m2v", {"-i", bars, "--rc", "cbr", "--frames", "3"});
        ASSERT_EQ(lowLevel.run.exitCode, 0) << lowLevel.run.output;
        EXPECT_EQ(lowLevel.vbv.bitRate, 4000000); // 352x240 is Low level: 4 Mbit/s at most
        // --quantiser still forces a fixed code under any mode.
        const auto fixed =
            Kvenc(dir, "fixed.m2v",
                  {"-i", bars, "--rc", "cbr", "--bitrate", "1000", "--quantiser", "7", "--frames", "3"});
        ASSERT_EQ(fixed.run.exitCode, 0) << fixed.run.output;
        for (int v : SliceQuantisers(fixed.bytes))
            EXPECT_EQ(v, 7);
    }
}

} // namespace
} // namespace korvane::test
