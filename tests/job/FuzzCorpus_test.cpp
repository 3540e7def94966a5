// Replays the committed seed corpus of the loader's fuzz target, in this process
// and through the built fuzz program (both under the sanitizers in a sanitizer
// build).
#include "../../fuzz/JobFileTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("job_file");
}

TEST(FuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 8u);
    int loadable = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        fuzz::RunJobFileInput(bytes.data(), bytes.size());
        const auto kind = DetectJobFile(bytes);
        if (!kind) continue;
        try {
            if (kind->kind == TJobFileKind::Settings) {
                TMPEGConfig c;
                LoadObjectFromBytes(c, kind->kind, bytes);
            } else if (kind->kind == TJobFileKind::Project) {
                TMPEGEncodeJob j;
                LoadObjectFromBytes(j, kind->kind, bytes);
            } else {
                TBatchEncodeList l;
                LoadObjectFromBytes(l, kind->kind, bytes);
            }
            ++loadable;
        } catch (const std::exception&) {
        }
    }
    // The corpus holds good files of every kind and damaged ones.
    EXPECT_GE(loadable, 5);
    EXPECT_LT(loadable, static_cast<int>(files.size()));
}

TEST(FuzzCorpus, FuzzProgramReplaysTheCorpus) {
    std::vector<std::string> argv = {test::Tool("job_file_fuzz")};
    for (const auto& f : CorpusFiles()) argv.push_back(f); // files, so libFuzzer only replays them
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
