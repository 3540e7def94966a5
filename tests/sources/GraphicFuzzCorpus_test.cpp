// Replays the committed seed corpora of the four still-image fuzz targets, in this
// process and through the built fuzz programs (which link the sanitized core).
#include "../../fuzz/GraphicTarget.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

struct TCorpus {
    const char* name; // folder under fuzz/corpus and program name without "_fuzz"
    TGraphicFormat format;
};
constexpr TCorpus kCorpora[] = {{"bmp", TGraphicFormat::Bitmap},
                                {"ppm", TGraphicFormat::PPM},
                                {"tga", TGraphicFormat::TGA},
                                {"jpeg", TGraphicFormat::JPEG}};

std::vector<std::string> CorpusFiles(const char* name) {
    std::vector<std::string> files;
    const auto dir = std::filesystem::path(KORVANE_SOURCE_DIR) / "fuzz" / "corpus" / name;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(GraphicFuzzCorpus, SeedCorporaRunCleanInProcess) {
    for (const auto& corpus : kCorpora) {
        SCOPED_TRACE(corpus.name);
        const auto files = CorpusFiles(corpus.name);
        ASSERT_GE(files.size(), 5u);
        int decoded = 0;
        for (const auto& f : files) {
            const auto bytes = test::ReadFileBytes(f);
            decoded += fuzz::RunGraphicInput(corpus.format, bytes.data(), bytes.size()) ? 1 : 0;
        }
        // Each corpus holds good files and refused ones.
        EXPECT_GE(decoded, 3);
        EXPECT_LT(decoded, static_cast<int>(files.size()));
    }
}

TEST(GraphicFuzzCorpus, FuzzProgramsReplayTheCorpora) {
    for (const auto& corpus : kCorpora) {
        SCOPED_TRACE(corpus.name);
        std::vector<std::string> argv = {test::Tool(std::string(corpus.name) + "_fuzz")};
        for (const auto& f : CorpusFiles(corpus.name))
            argv.push_back(f); // files: libFuzzer only replays them
        const auto result = test::Run(argv);
        EXPECT_EQ(result.exitCode, 0) << result.output;
    }
}

} // namespace
} // namespace korvane
