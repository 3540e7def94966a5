// Replays the committed seed corpus of the WAVE fuzz target, in this process and
// through the built fuzz program (which links the core with the sanitizers).
#include "../../fuzz/WaveFileTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("wave_file");
}

TEST(WaveFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 20u);
    int opened = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        EXPECT_LE(bytes.size(), 4096u) << f;
        if (fuzz::RunWaveFileInput(bytes.data(), bytes.size())) ++opened;
    }
    // Good files of every format open; the damaged headers are refused.
    EXPECT_GE(opened, 14);
    EXPECT_LE(opened, static_cast<int>(files.size()) - 7);
}

TEST(WaveFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("wave_file_fuzz")};
    for (const auto& f : CorpusFiles())
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
