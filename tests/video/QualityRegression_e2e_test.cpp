// The default coding rules must not lose quality or overspend on a short
// camera-like clip (a slow zoom with temporal noise): the stream is decoded by
// ffmpeg and compared with the source.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace korvane {
namespace {

struct QualityCase {
    const char* name;
    const char* videoType;
    const char* kbps;
    const char* gop;
    // Mean luma PSNR measured when the case was written, less the margin below.
    double psnrFloor;
};

// Margin under the measured PSNR: 0.15 dB, about 3 % of the rate at these
// quantisers. The encoder is deterministic; the margin leaves room for an ffmpeg
// upgrade that redraws the source slightly, not for a change of coding rules.
constexpr double kMargin = 0.15;

class QualityRegression : public ::testing::TestWithParam<QualityCase> {};

double MeanLumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t frameSize,
                    size_t lumaSize) {
    const size_t frames = a.size() / frameSize;
    double sum = 0;
    for (size_t f = 0; f < frames; ++f)
        sum += test::Psnr(a.data() + f * frameSize, b.data() + f * frameSize, lumaSize);
    return frames ? sum / static_cast<double>(frames) : 0;
}

TEST_P(QualityRegression, DefaultRulesKeepTheirPsnrAndRate) {
    const QualityCase& c = GetParam();
    test::ScratchDir dir;
    const std::string src = dir.File("zoom.y4m");
    constexpr int kFrames = 45;
    const auto mk = test::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=704x480:r=30000/1001",
         "-vf",
         "zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=704x480:fps=30000/1001,"
         "noise=alls=4:allf=t,scale=352x240:flags=lanczos,format=yuv420p",
         "-frames:v", std::to_string(kFrames), "-f", "yuv4mpegpipe", src});
    ASSERT_EQ(mk.exitCode, 0) << mk.output;

    const std::string out = dir.File(std::string("k.") + c.name);
    const auto enc = test::Run({test::Tool("kvenc"), "-i", src, "-o", out, "--video-type", c.videoType,
                                "--rc", "cbr", "--bitrate", c.kbps, "--gop", c.gop, "--motion", "normal"});
    ASSERT_EQ(enc.exitCode, 0) << enc.output;

    std::string errors;
    const auto decoded = test::DecodeToRaw(out, "yuv420p", &errors);
    const auto source = test::DecodeToRaw(src, "yuv420p");
    constexpr size_t kLuma = 352 * 240, kFrame = kLuma * 3 / 2;
    ASSERT_EQ(decoded.size(), kFrame * kFrames) << errors;
    ASSERT_EQ(source.size(), decoded.size());
    EXPECT_TRUE(errors.empty()) << errors;

    const double psnr = MeanLumaPsnr(decoded, source, kFrame, kLuma);
    EXPECT_GE(psnr, c.psnrFloor) << c.name;

    // A CBR stream spends its rate: neither more (the buffer and the average
    // would suffer) nor much less (quality left unused).
    const double seconds = kFrames * 1001.0 / 30000.0;
    const double kbps = static_cast<double>(test::ReadFileBytes(out).size()) * 8 / seconds / 1000;
    EXPECT_LE(kbps, std::stod(c.kbps) * 1.005) << c.name;
    EXPECT_GE(kbps, std::stod(c.kbps) * 0.97) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Clips, QualityRegression,
                         ::testing::Values(QualityCase{"m1v", "mpeg1", "1150", "1,5,2", 40.74 - kMargin},
                                           QualityCase{"m2v", "mpeg2", "900", "1,4,2", 39.72 - kMargin}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
