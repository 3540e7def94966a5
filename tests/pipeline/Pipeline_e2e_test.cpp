// kvenc with the worker threads: the same stream whatever the threads, and a
// failing output ends the run with an error instead of a hang.
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace korvane::test;

TEST(PipelineE2E, SameStreamWithAnyThreads) {
    ScratchDir dir;
    const std::vector<std::vector<std::string>> options = {{},
                                                           {"--pipeline"},
                                                           {"--analyze-threads", "1"},
                                                           {"--analyze-threads", "3"},
                                                           {"--pipeline", "--analyze-threads", "2"},
                                                           {"--pipeline", "--analyze-threads", "4"}};
    std::vector<uint8_t> first;
    for (const auto& o : options) {
        const std::string out = dir.File("out.m2v");
        std::vector<std::string> argv = {Tool("kvenc"), "--demo", "--demo-size", "352x240", "--frames",
                                         "45",          "--gop",  "1,3,2",       "-o",      out};
        argv.insert(argv.end(), o.begin(), o.end());
        const CommandResult r = test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<uint8_t> bytes = ReadFileBytes(out);
        ASSERT_GT(bytes.size(), 10000u);
        if (first.empty())
            first = bytes;
        else
            EXPECT_EQ(bytes, first) << testing::PrintToString(o);
    }
    // And the stream decodes to all its pictures.
    const std::vector<uint8_t> decoded = DecodeToRaw(dir.File("out.m2v"), "yuv420p");
    EXPECT_EQ(decoded.size(), 45u * 352 * 240 * 3 / 2);
}

TEST(PipelineE2E, FullDiskEndsWithAnError) {
    const std::vector<std::vector<std::string>> options = {
        {}, {"--pipeline"}, {"--analyze-threads", "2"}, {"--pipeline", "--analyze-threads", "2"}};
    for (const auto& o : options) {
        std::vector<std::string> argv = {Tool("kvenc"), "--demo", "--demo-size", "352x240",
                                         "--frames",    "60",     "-o",          "/dev/full"};
        argv.insert(argv.end(), o.begin(), o.end());
        const CommandResult r = test::Run(argv);
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(o) << r.output;
        EXPECT_NE(r.output.find("Stream writing error"), std::string::npos) << r.output;
        // The failed output is cleaned up only when it is a regular file.
        struct stat st {};
        ASSERT_EQ(::stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a failed encode removed /dev/full";
    }
}

} // namespace
} // namespace korvane
