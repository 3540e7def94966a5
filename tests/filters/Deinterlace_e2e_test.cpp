// The deinterlace methods on interlaced material that ffmpeg weaves from a
// progressive 59.94 clip (top field from the even frames, bottom field from the
// odd ones): the adaptive methods come closer to the true progressive frames than
// line interpolation, the comb measure falls, and the kept field stays as it was.
#include "FilterTestSupport.h"
#include "filters/Deinterlace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace korvane;
using namespace korvane::test;

namespace {

constexpr int32_t W = 176, H = 144;

std::vector<TDIB> Frames(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    const size_t frame = size_t(W) * H * 3;
    std::vector<TDIB> out;
    for (size_t at = 0; at + frame <= bytes.size(); at += frame) {
        TDIB d(W, H);
        for (int32_t y = 0; y < H; ++y)
            std::memcpy(d.ScanLine(y), bytes.data() + at + size_t(y) * W * 3, W * 3);
        out.push_back(std::move(d));
    }
    return out;
}

double PicturePsnr(const TDIB& a, const TDIB& b) {
    double se = 0;
    for (int32_t y = 0; y < H; ++y)
        for (int32_t i = 0; i < W * 3; ++i) {
            const double d = double(a.ScanLine(y)[i]) - b.ScanLine(y)[i];
            se += d * d;
        }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * W * H * 3 / se);
}

std::vector<TDIB> Make(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& filter,
                       int32_t frames) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-y",       "-f",
                                     "lavfi",  "-i",       "testsrc2=size=176x144:rate=60000/1001"};
    argv.insert(argv.end(), filter.begin(), filter.end());
    for (const char* a : {"-frames:v", "", "-pix_fmt", "bgr24", "-f", "rawvideo"})
        argv.push_back(a);
    argv[argv.size() - 5] = std::to_string(frames);
    argv.push_back(dir.File(name));
    const CommandResult r = Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return Frames(dir.File(name));
}

} // namespace

TEST(DeinterlaceReference, AdaptiveMethodsBeatLineInterpolation) {
    ScratchDir dir;
    const auto progressive = Make(dir, "progressive.raw", {}, 16);
    const auto interlaced = Make(dir, "interlaced.raw", {"-vf", "tinterlace=interleave_top"}, 8);
    ASSERT_EQ(progressive.size(), 16u);
    ASSERT_EQ(interlaced.size(), 8u);

    struct Score {
        TVideoFilter_DeinterlaceType type;
        double psnr = 0, comb = 0;
    };
    Score scores[] = {{VideoFilter_Deinterlace_TopField},
                      {VideoFilter_Deinterlace_TopFieldEx},
                      {VideoFilter_Deinterlace_TopFieldEx_Anime},
                      {VideoFilter_Deinterlace_TopFieldEx_Anime2}};
    double inputComb = 0;
    const int32_t first = 1, last = 6;
    for (int32_t k = first; k <= last; ++k) {
        inputComb += CombMeasure(interlaced[size_t(k)]);
        for (auto& s : scores) {
            TDIB pic = interlaced[size_t(k)];
            Deinterlace(pic, s.type, true, &interlaced[size_t(k - 1)], &interlaced[size_t(k + 1)]);
            // The kept (top) field is byte-identical to the input.
            for (int32_t y = 0; y < H; y += 2)
                ASSERT_TRUE(RowsEqual(pic, y, interlaced[size_t(k)], y)) << s.type;
            // Its truth is the progressive frame the top field came from.
            s.psnr += PicturePsnr(pic, progressive[size_t(2 * k)]);
            s.comb += CombMeasure(pic);
        }
    }
    const double n = last - first + 1;
    for (auto& s : scores) {
        s.psnr /= n, s.comb /= n;
        std::printf("type %d: PSNR %.2f dB, comb %.2f (input %.2f)\n", s.type, s.psnr, s.comb, inputComb / n);
        // Real vertical detail keeps some of the measure; the combing is gone.
        EXPECT_LT(s.comb, inputComb / n * 0.85) << s.type;
    }
    for (size_t i = 1; i < std::size(scores); ++i)
        EXPECT_GT(scores[i].psnr, scores[0].psnr) << scores[i].type;
}
