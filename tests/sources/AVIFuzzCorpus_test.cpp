// Replays the committed seed corpus of the AVI parser's fuzz target, in this
// process and through the built fuzz program (which runs under the sanitizers).
#include "../../fuzz/AVIFileTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("avi_file");
}

TEST(AVIFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 20u);
    int parsed = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        EXPECT_LE(bytes.size(), 8192u) << f;
        fuzz::RunAVIFileInput(bytes.data(), bytes.size());
        TLargeMemoryStream m;
        m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        m.Seek(0, soFromBeginning);
        try {
            TAVIFileReader r(&m);
            ++parsed;
        } catch (const EAVIFileError&) {
        }
    }
    // The corpus holds good files and damaged ones.
    EXPECT_GE(parsed, 15);
    EXPECT_LT(parsed, static_cast<int>(files.size()));
}

TEST(AVIFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("avi_file_fuzz")};
    for (const auto& f : CorpusFiles())
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
