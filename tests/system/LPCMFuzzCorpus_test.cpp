// Replays the seed corpus of the LPCM WAVE fuzz target, in this process and
// through the built fuzz program.
#include "../../fuzz/LPCMWaveTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("lpcm_wave");
}

TEST(LPCMFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 10u);
    int accepted = 0, refused = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        int64_t output = 0;
        fuzz::RunLPCMWaveInput(bytes.data(), bytes.size(), &output);
        if (output > 0) {
            ++accepted;
            EXPECT_EQ(output % 2048, 0) << f;
        } else {
            ++refused;
        }
    }
    // The corpus holds files DVD LPCM takes and files it refuses.
    EXPECT_GE(accepted, 5);
    EXPECT_GE(refused, 5);
}

TEST(LPCMFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("lpcm_wave_fuzz")};
    for (const auto& f : CorpusFiles())
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
