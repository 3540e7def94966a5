// The best mode (highcq with the default rules: rate-distortion quantisation
// and macroblock decisions) must stay clearly above the normal mode on a short
// camera-like clip at the same constant rate, with a stream ffmpeg decodes
// cleanly and no buffer underflow in the encoder's model.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

namespace korvane {
namespace {

// minimumGain: about half the gain measured when written (0.64 dB MPEG-1, 0.48 dB MPEG-2).
struct BestCase {
    const char* name;
    const char* videoType;
    const char* size;
    const char* kbps;
    const char* vbv;
    const char* gop;
    double minimumGain; // dB over the normal mode
};

double MeanLumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t frameSize,
                    size_t lumaSize) {
    const size_t frames = a.size() / frameSize;
    double sum = 0;
    for (size_t f = 0; f < frames; ++f)
        sum += test::Psnr(a.data() + f * frameSize, b.data() + f * frameSize, lumaSize);
    return frames ? sum / static_cast<double>(frames) : 0;
}

class BestMode : public ::testing::TestWithParam<BestCase> {};

TEST_P(BestMode, StaysAboveTheNormalMode) {
    const BestCase& c = GetParam();
    test::ScratchDir dir;
    const std::string src = dir.File("zoom.y4m");
    constexpr int kFrames = 45;
    const std::string size = c.size;
    const int width = std::stoi(size.substr(0, size.find('x')));
    const int height = std::stoi(size.substr(size.find('x') + 1));
    // A smooth random texture (like a blurred natural background), zoomed into with temporal noise.
    const std::string texture = dir.File("texture.png");
    const auto tex = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                "color=gray:s=1408x960,format=yuv420p,noise=alls=90:allf=u,gblur=sigma=2.5",
                                "-frames:v", "1", texture});
    ASSERT_EQ(tex.exitCode, 0) << tex.output;
    const auto mk = test::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-loop", "1", "-framerate", "30000/1001", "-i", texture,
         "-vf",
         "zoompan=z='1+0.004*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2':d=1:s=704x480:fps=30000/1001,"
         "noise=alls=3:allf=t,scale=" +
             size + ":flags=lanczos,format=yuv420p",
         "-frames:v", std::to_string(kFrames), "-f", "yuv4mpegpipe", src});
    ASSERT_EQ(mk.exitCode, 0) << mk.output;
    const auto source = test::DecodeToRaw(src, "yuv420p");
    const size_t luma = static_cast<size_t>(width) * height, frame = luma * 3 / 2;
    ASSERT_EQ(source.size(), frame * kFrames);

    double psnr[2] = {0, 0};
    const char* modes[2] = {"normal", "highcq"};
    for (int m = 0; m < 2; ++m) {
        const std::string out = dir.File(std::string(modes[m]) + "." + c.name);
        const auto enc =
            test::Run({test::Tool("kvenc"), "-i", src, "-o", out, "--video-type", c.videoType, "--rc", "cbr",
                       "--bitrate", c.kbps, "--vbv", c.vbv, "--gop", c.gop, "--motion", modes[m], "-v"});
        ASSERT_EQ(enc.exitCode, 0) << enc.output;
        EXPECT_EQ(enc.output.find("VBV buffer underflow ("), std::string::npos) << modes[m];
        std::string errors;
        const auto decoded = test::DecodeToRaw(out, "yuv420p", &errors);
        ASSERT_EQ(decoded.size(), source.size()) << errors;
        EXPECT_TRUE(errors.empty()) << modes[m] << ": " << errors;
        psnr[m] = MeanLumaPsnr(decoded, source, frame, luma);
    }
    std::cout << c.name << ": normal " << psnr[0] << " dB, highcq " << psnr[1] << " dB\n";
    EXPECT_GE(psnr[1], psnr[0] + c.minimumGain)
        << c.name << ": normal " << psnr[0] << " dB, highcq " << psnr[1];
}

INSTANTIATE_TEST_SUITE_P(Clips, BestMode,
                         ::testing::Values(BestCase{"m1v", "mpeg1", "352x240", "1150", "40960", "1,5,2", 0.3},
                                           BestCase{"m2v", "mpeg2", "352x480", "1500", "229376", "1,4,2",
                                                    0.2}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace korvane
