// The chain against the reference implementation in the ffmpeg program: 3:2
// pulldown against its telecine filter, and the resampler's kernels against
// swscale with the matching kernel.
#include "FilterTestSupport.h"
#include "filters/FilterChain.h"
#include "filters/ResizeImage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace korvane;
using namespace korvane::test;

namespace {

// Frames held in memory, as bgr24 rows top first.
class MemorySource : public TFrameProvider {
public:
    MemorySource(std::vector<TDIB> frames) : frames_(std::move(frames)) {}
    // Frame numbers outside 0..size-1 return false and leave image as it was; in range the stored
    // picture is assigned to image.
    bool GetFrame(TDIB& image, int64_t n) override {
        if (n < 0 || n >= int64_t(frames_.size())) return false;
        image = frames_[size_t(n)];
        return true;
    }

private:
    std::vector<TDIB> frames_;
};

// ffmpeg over raw pictures of one pixel format: in -> filter -> out.
CommandResult FilterRaw(const std::string& pixFmt, int32_t w, int32_t h,
                        const std::vector<std::string>& inputOptions, const std::string& in,
                        const std::string& filter, const std::string& out) {
    // -nostdin keeps ffmpeg off the test's standard input, -v error limits r.output to errors, and
    // -y lets a later call overwrite an output file of the same name, as the kernel loop does with
    // out.gray.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt"};
    argv.push_back(pixFmt);
    argv.push_back("-s");
    argv.push_back(std::to_string(w) + "x" + std::to_string(h));
    // Input options go after the size and before -i, so ffmpeg applies them to the raw input, as
    // -r 24000/1001 needs to.
    argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
    // Output uses the same raw pixel format as the input, so the reference bytes line up one for
    // one with ours.
    for (const std::string& a : {std::string("-i"), in, std::string("-vf"), filter, std::string("-f"),
                                 std::string("rawvideo"), std::string("-pix_fmt"), pixFmt, out})
        argv.push_back(a);
    return test::Run(argv);
}

// Packs rows without stride padding, top row first, Width*3 bytes each: a 64x48 picture gives 9216
// bytes, the layout of ffmpeg's rawvideo bgr24.
std::vector<uint8_t> RawBGR(const TDIB& d) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < d.Height(); ++y)
        out.insert(out.end(), d.ScanLine(y), d.ScanLine(y) + d.Width() * 3);
    return out;
}

} // namespace

TEST(FilterReference, PulldownMatchesTelecine) {
    constexpr int32_t W = 64, H = 48, Count = 12;
    ScratchDir dir;
    std::vector<TDIB> frames;
    std::vector<uint8_t> raw;
    // A fixed seed repeats the same random pictures each run; random bytes make every row differ,
    // so a wrong field choice shows as a byte mismatch.
    std::mt19937 rng(21);
    for (int32_t i = 0; i < Count; ++i) {
        frames.push_back(MakePicture(W, H, [&](int32_t, int32_t, int32_t) { return uint8_t(rng()); }));
        const auto bytes = RawBGR(frames.back());
        raw.insert(raw.end(), bytes.begin(), bytes.end());
    }
    WriteFileBytes(dir.File("in.bgr"), raw);
    // Pattern 32 with top field first turns each 4 input frames into 5 pictures, matching Pulldown
    // and TopFieldFirst set on the chain below.
    const CommandResult r = FilterRaw("bgr24", W, H, {"-r", "24000/1001"}, dir.File("in.bgr"),
                                      "telecine=first_field=top:pattern=32", dir.File("out.bgr"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<uint8_t> reference = ReadFileBytes(dir.File("out.bgr"));
    const size_t frameBytes = size_t(W) * H * 3;
    const size_t referenceCount = reference.size() / frameBytes;
    // ffmpeg may give fewer pictures at the end: with Count 12, Count*5/4 is 15, so at least 13
    // are required.
    ASSERT_GE(referenceCount, size_t(Count * 5 / 4 - 2));

    MemorySource source(frames);
    TFilterChainSettings s;
    s.Rates.ReaderRate = 24000.0L / 1001;
    s.Rates.OutputRate = 30000.0L / 1001;
    s.Rates.SourceCount = Count;
    // Pulldown from 23.976 to 29.97 makes 5 output pictures per 4 source frames, so 12 frames must
    // give exactly 15.
    s.Rates.Pulldown = true;
    s.TopFieldFirst = true;
    s.OutputWidth = W;
    s.OutputHeight = H;
    s.Arrange.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
    TFilterChain chain(s, source);
    ASSERT_EQ(chain.OutputCount(), Count * 5 / 4);
    // The last one or two pictures may differ (the end of the source).
    const int64_t compared = std::min<int64_t>(chain.OutputCount(), int64_t(referenceCount)) - 2;
    int64_t woven = 0;
    for (int64_t n = 0; n < compared; ++n) {
        TDIB out;
        TOutputPictureInfo info;
        chain.GetOutputPicture(n, out, info);
        const std::vector<uint8_t> ours = RawBGR(out);
        // Picture n of the reference starts at n*frameBytes; ASSERT stops at the first mismatch
        // instead of reporting every later picture too.
        ASSERT_TRUE(std::equal(ours.begin(), ours.end(), reference.begin() + n * frameBytes))
            << "picture " << n;
        // Pictures without OverrideLookup are the ones mixed from two source frames; the pulldown
        // phases give two of those in each 5-picture cycle.
        woven += info.OverrideLookup ? 0 : 1;
    }
    // With 13 pictures compared, 13/5 is 2 full cycles, so at least 4 mixed pictures must have
    // been seen.
    EXPECT_GE(woven, 2 * (compared / 5));
}

namespace {

// Pairs one of our resize kernels with the swscale flags string that selects the same kernel
// shape.
struct KernelReference {
    int32_t kernel;
    const char* flags; // swscale's matching kernel
};

// A gray picture with detail at several frequencies.
std::vector<uint8_t> TestGray(int32_t w, int32_t h) {
    // Amplitudes 60, 40 and 20 around 128 keep every value within 8..248, so the cast to uint8_t
    // never wraps.
    std::vector<uint8_t> g(size_t(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            g[size_t(y) * w + x] =
                uint8_t(std::lround(128 + 60 * std::sin(x * 0.11) * std::cos(y * 0.07) +
                                    40 * std::sin((x + 2 * y) * 0.045) + 20 * std::cos(x * 0.023)));
    return g;
}

} // namespace

TEST(FilterReference, ResamplerMatchesSwscaleWithTheSameKernel) {
    // Our target sample i sits on source sample ratio * i; swscale's on
    // ratio * (i + 1/2) - 1/2, (ratio - 1) / 2 samples later. With odd whole ratios
    // that is a whole number of samples, so swscale gets the source moved by it.
    const KernelReference kernels[] = {
        {ResizeKernel_Filter, "bicubic+accurate_rnd:param0=0:param1=0"},
        {ResizeKernel_BSpline, "bicubic+accurate_rnd:param0=1:param1=0"},
        {ResizeKernel_Mitchell, "bicubic+accurate_rnd:param0=0.333333333:param1=0.333333333"},
        {ResizeKernel_Lanczos3, "lanczos+accurate_rnd:param0=3"},
    };
    ScratchDir dir;
    for (int32_t ratio : {3, 5}) {
        // Ratio 3 gives a 192x120 source and shift 1; ratio 5 gives 320x200 and shift 2, the
        // (ratio - 1) / 2 of the note above.
        const int32_t dw = 64, dh = 40, sw = dw * ratio, sh = dh * ratio, shift = (ratio - 1) / 2;
        const std::vector<uint8_t> gray = TestGray(sw, sh);
        // Moved right and down by shift samples, the edge repeated.
        std::vector<uint8_t> moved(gray.size());
        // Clamping to 0 repeats the first row and column for the shift samples that slide in at
        // the top and left.
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x)
                moved[size_t(y) * sw + x] =
                    gray[size_t(std::max(y - shift, 0)) * sw + std::max(x - shift, 0)];
        WriteFileBytes(dir.File("in.gray"), moved);
        // Our resampler gets the unmoved picture, the same gray in all three channels; only
        // ffmpeg's input is moved.
        TDIB src =
            MakePicture(sw, sh, [&](int32_t x, int32_t y, int32_t) { return gray[size_t(y) * sw + x]; });
        for (const KernelReference& k : kernels) {
            SCOPED_TRACE(testing::Message() << ResizeFilterInfo(k.kernel).Name << " 1/" << ratio);
            const std::string out = dir.File("out.gray");
            const CommandResult r = FilterRaw(
                "gray", sw, sh, {}, dir.File("in.gray"),
                "scale=" + std::to_string(dw) + ":" + std::to_string(dh) + ":flags=" + k.flags, out);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const std::vector<uint8_t> reference = ReadFileBytes(out);
            ASSERT_EQ(reference.size(), size_t(dw) * dh);
            TDIB dst(dw, dh);
            ResizeImage().Resample({3, dw, dh, dst.Row0(), dst.Stride()},
                                   {3, sw, sh, src.Row0(), src.Stride()}, k.kernel);
            // Inside a margin of the kernels' reach, where both see the same samples.
            std::vector<uint8_t> a, b;
            // A margin of 3 on each side of 64x40 leaves 58x34, so 1972 samples are compared.
            const int32_t margin = 3;
            for (int32_t y = margin; y < dh - margin; ++y)
                for (int32_t x = margin; x < dw - margin; ++x) {
                    // Only the first byte of each of our pixels is taken, set against ffmpeg's
                    // single gray byte.
                    a.push_back(dst.ScanLine(y)[x * 3]);
                    b.push_back(reference[size_t(y) * dw + x]);
                }
            const double psnr = Psnr(a.data(), b.data(), a.size());
            // Records the PSNR under names such as the kernel name plus _3 in the test report, so
            // its distance above 40 dB can be followed even when the test passes.
            RecordProperty(std::string(ResizeFilterInfo(k.kernel).Name) + "_" + std::to_string(ratio),
                           std::to_string(psnr));
            EXPECT_GE(psnr, 40.0);
        }
    }
}
