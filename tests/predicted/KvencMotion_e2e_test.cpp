// kvenc's motion options: every search mode gives a decodable IBBP stream, the
// same bytes with every kernel set, and bad option values are refused.
#include "PredictedClips.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

TEST(KvencMotion, EveryModeDecodesAndKernelSetsAgree) {
    // Thirteen 176 x 144 pictures are panned by 3 and -1.5 pixels a frame, with the moving block
    // and light grain (0.3), so every search mode has real motion to find.
    const int w = 176, h = 144, n = 13;
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < n; ++t)
        frames.push_back(ClipPicture(w, h, t, 3.0, -1.5, 0, true, 0.3));
    WriteY4M(dir.File("in.y4m"), w, h, frames);
    // All source pictures back to back, in the same planar layout as the decoder output they are
    // compared with.
    std::vector<uint8_t> source;
    for (const auto& f : frames)
        source.insert(source.end(), f.begin(), f.end());
    // Each search mode once, plus normal with half-pel and with full-pel-only accuracy switches;
    // an empty extra adds no switch.
    struct {
        const char* mode;
        const char* extra; // an accuracy switch, or "" for none
    } cases[] = {{"fast", ""},   {"fastwide", ""}, {"normal", "--half-pel"},     {"slow", ""},
                 {"highcq", ""}, {"estimate", ""}, {"normal", "--full-pel-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.extra);
        std::vector<uint8_t> first;
        // The plain C kernels run first and their stream is the reference. Only that stream is
        // decoded and must reach 36 dB against the source, while the auto run must give exactly
        // the same bytes.
        for (const char* cpu : {"c", "auto"}) {
            const std::string out = dir.File(std::string(c.mode) + "_" + cpu + ".m2v");
            std::vector<std::string> argv = {Tool("kvenc"),
                                             "-i",
                                             dir.File("in.y4m"),
                                             "-o",
                                             out,
                                             "--gop",
                                             "1,4,2",
                                             "--motion",
                                             c.mode,
                                             "--cpu",
                                             cpu,
                                             "-q",
                                             "5"};
            // *c.extra is zero for the empty string, so no empty argument reaches kvenc.
            if (*c.extra) argv.push_back(c.extra);
            const auto r = test::Run(argv);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const auto bytes = ReadFileBytes(out);
            if (first.empty()) {
                first = bytes;
                std::string errors;
                const auto decoded = DecodeToRaw(out, "yuv420p", &errors);
                ASSERT_EQ(decoded.size(), source.size()) << errors;
                EXPECT_GE(Psnr(decoded.data(), source.data(), source.size()), 36.0);
            } else {
                EXPECT_TRUE(bytes == first) << "kernel sets disagree";
            }
        }
    }
}

TEST(KvencMotion, BadValuesAreRefused) {
    ScratchDir dir;
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {{{"--motion", "fastest"}, "unknown mode 'fastest'"},
                 {{"--cpu", "mmx"}, "use c, sse2, avx2 or auto"},
                 {{"--motion"}, "needs a value"}};
    for (const auto& c : cases) {
        // --demo lets kvenc run without an input file. Each case appends one bad option, and the
        // run must fail with the expected text somewhere in its output; the last case leaves
        // --motion as the final argument with nothing after it.
        std::vector<std::string> argv = {Tool("kvenc"), "--demo", "-o", dir.File("x.m2v")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::Run(argv);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

} // namespace
} // namespace korvane::test
