// Replays the committed seed corpus of the picture chain's fuzz target, in this
// process and through the built fuzz program (whose core runs under the sanitizers).
#include "../../fuzz/PictureChainTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("picture_chain");
}

TEST(PictureChainFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 12u);
    int parts[4] = {0, 0, 0, 0};
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        ASSERT_FALSE(bytes.empty()) << f;
        ++parts[bytes[0] % 4];
        fuzz::RunPictureChainInput(bytes.data(), bytes.size());
    }
    for (int part : parts)
        EXPECT_GE(part, 3); // every part has seeds
}

TEST(PictureChainFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("picture_chain_fuzz")};
    for (const auto& f : CorpusFiles())
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
