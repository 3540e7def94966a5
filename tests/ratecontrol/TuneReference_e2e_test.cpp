// --tune reference keeps the original coding rules: these streams of the
// built-in demo pattern must stay byte for byte what the encoder wrote before
// any later rule was added. A change here means reference streams changed.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {
namespace {

struct Frozen {
    const char* name;
    std::vector<std::string> args;
    long long bytes;
    const char* sha256;
};

TEST(TuneReference, StreamsAreFrozen) {
    ScratchDir dir;
    const Frozen cases[] = {
        {"dvd",
         {"--frames", "31", "--rc", "cbr", "--bitrate", "6000"},
         854335,
         "8eed995552f25bfdc5a00169594e2e2b2a703f66c4c33537c3895e4f9a4f6a61"},
        {"vcd",
         {"--frames", "31", "--video-type", "mpeg1", "--demo-size", "352x240", "--rc", "cbr", "--bitrate",
          "1150", "--vbv", "40960"},
         164302,
         "a68766370ee09f1b32d614f11afaa5b31c9e152945db4dfedf715e2ec9863632"},
        {"cq",
         {"--frames", "20", "--rc", "cq", "--quality", "70", "--demo-size", "352x240"},
         212175,
         "fa717b7eadf1f6509202142d0c6e6d6333c76ae9e5e35ff03c4531fdf0e6f432"},
        {"i-only 4:2:2",
         {"--frames", "10", "--gop", "1,0,0", "--rc", "cbr", "--bitrate", "9000", "--chroma", "422"},
         536450,
         "31184e07895136190469d5d9986c91055e2dcb088eb2d106050ddce203f70b25"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.File("reference.mpv");
        std::vector<std::string> argv = {Tool("kvenc"), "--demo", "-o", out, "--tune", "reference"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
        EXPECT_EQ(static_cast<long long>(ReadFileBytes(out).size()), c.bytes) << c.name;
        const auto sum = test::Run({"sha256sum", out});
        ASSERT_EQ(sum.exitCode, 0) << sum.output;
        EXPECT_EQ(sum.output.substr(0, 64), c.sha256) << c.name;

        // The default rules are a different coder: the check above would pass
        // for them only by accident.
        std::vector<std::string> plain = {Tool("kvenc"), "--demo", "-o", dir.File("default.mpv")};
        plain.insert(plain.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(test::Run(plain).exitCode, 0) << c.name;
        EXPECT_NE(test::Run({"sha256sum", dir.File("default.mpv")}).output.substr(0, 64), c.sha256) << c.name;
    }
}

TEST(TuneReference, UnknownTuneIsRefused) {
    ScratchDir dir;
    const auto r =
        test::Run({Tool("kvenc"), "--demo", "-o", dir.File("x.mpv"), "--frames", "1", "--tune", "best"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("--tune"), std::string::npos) << r.output;
}

} // namespace
} // namespace korvane::test
