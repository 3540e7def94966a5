// Replays the seed corpus of the wave format record fuzz target, in this process
// and through the built fuzz program (which runs under the sanitizers).
#include "../../fuzz/WaveFormatRecordTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(OutputFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = test::FuzzCorpusFiles("wave_format_record");
    ASSERT_GE(files.size(), 10u);
    int accepted = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        if (fuzz::RunWaveFormatRecordInput(bytes.data(), bytes.size())) ++accepted;
    }
    // Good records and damaged ones.
    EXPECT_GE(accepted, 4);
    EXPECT_LT(accepted, static_cast<int>(files.size()));
}

TEST(OutputFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("wave_format_record_fuzz")};
    for (const auto& f : test::FuzzCorpusFiles("wave_format_record"))
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
