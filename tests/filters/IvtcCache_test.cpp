// The cache block reader and the fixed pieces of the analysis: CRC, kinds, fuzz seeds.
#include "../../fuzz/IvtcCacheTarget.h"
#include "base/LittleEndian.h"
#include "filters/Ivtc.h"
#include "filters/kernels/IvtcKernels.h"
#include "job/MPEGEncodeJob.h"
#include "sources/VideoReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace korvane {
namespace {

// A key of N bytes with the version in byte 0 and the field count written little-endian at byte
// 289.
template <size_t N> std::array<uint8_t, N> Key(uint8_t version, int32_t fields) {
    std::array<uint8_t, N> k{};
    k[0] = version;
    PutLE<int32_t>(k.data() + 289, fields);
    return k;
}

// The key followed by 2*f little-endian ints: with f 5, 1000..1004 then -1, 7, 7, 7, 7; drop cuts
// that many bytes off the end.
std::vector<uint8_t> Block(const uint8_t* key, size_t keySize, int32_t f, size_t drop = 0) {
    std::vector<uint8_t> b(key, key + keySize);
    for (int32_t i = 0; i < 2 * f; ++i)
        AppendLE<int32_t>(b, i < f ? 1000 + i : (i == f ? -1 : 7));
    b.resize(b.size() - drop);
    return b;
}

TEST(IvtcCache, ParsesBothKeysAndRefusesShortArrays) {
    const auto oldKey = Key<294>(4, 5);
    const auto newKey = Key<298>(5, 5);
    TIvtcCacheContent c;
    for (const auto& [key, size] :
         {std::pair{oldKey.data(), oldKey.size()}, std::pair{newKey.data(), newKey.size()}}) {
        const auto whole = Block(key, size, 5);
        // Both keys are offered on every parse; a block that starts with either one fills Flicker
        // and Motion.
        ASSERT_TRUE(ParseIvtcCache(whole.data(), whole.size(), oldKey, newKey, c));
        EXPECT_EQ(c.Flicker, (std::vector<int32_t>{1000, 1001, 1002, 1003, 1004}));
        EXPECT_EQ(c.Motion, (std::vector<int32_t>{-1, 7, 7, 7, 7}));
        // Arrays shorter than the source: ignored, measured afresh.
        const auto cut = Block(key, size, 5, 1);
        // Dropping one byte leaves the last int of the second array incomplete, so the block is
        // refused.
        EXPECT_FALSE(ParseIvtcCache(cut.data(), cut.size(), oldKey, newKey, c));
    }
    // Same version but a field count of 6 matches neither key, so even a whole block is refused.
    const auto other = Key<298>(5, 6);
    const auto block = Block(other.data(), other.size(), 6);
    EXPECT_FALSE(ParseIvtcCache(block.data(), block.size(), oldKey, newKey, c));
}

TEST(IvtcCache, Crc32IsTheStandardTableWithoutFinalInversion) {
    const char* text = "123456789";
    // Xoring with all ones applies the final inversion the function leaves out, giving the
    // standard CRC-32 check value of the nine digits.
    EXPECT_EQ(IvtcCrc32(reinterpret_cast<const uint8_t*>(text), 9) ^ 0xFFFFFFFFu, 0xCBF43926u);
}

TEST(IvtcKernels, MeasuresFollowTheirFormulas) {
    const uint8_t x[] = {0, 100, 255, 50}, y[] = {20, 100, 0, 60};
    // |d| - 16 clipped: 4, 0, 239, 0
    EXPECT_EQ(ivtckernels::FieldDifferenceRow_c(x, y, 4), 16u + 239u * 239u);
    const uint8_t u[] = {0, 0, 100}, c[] = {200, 10, 100}, d[] = {0, 20, 255};
    // min(200+200,255)-0-16 = 239; 10+10-20-16 < 0; 0+155-155-16 < 0
    EXPECT_EQ(ivtckernels::CombRow_c(u, c, d, 3), 239u * 239u);
}

// The vector loops against the formulas written out, over lengths that leave tails.
TEST(IvtcKernels, WholeRowsMatchTheFormulasByteByByte) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    // Lengths of 15 and 17 sit on each side of 16 and 2161 is one past 2160, so rows end with
    // partial tails; 1 has the tail alone.
    for (int32_t n : {1, 15, 16, 17, 47, 2160, 2161}) {
        const size_t size = size_t(n);
        std::vector<uint8_t> u(size), c(size), d(size);
        for (size_t i = 0; i < size; ++i) {
            // Half the bytes near their neighbours, half anywhere: both sides of the clips.
            u[i] = uint8_t(byte(rng));
            // Even positions put c within 39 above u, capped at 255, so the clipped terms often
            // fall to zero; odd positions are fully random.
            c[i] = uint8_t(i % 2 ? byte(rng) : std::min(255, u[i] + byte(rng) % 40));
            d[i] = uint8_t(byte(rng));
        }
        uint64_t comb = 0, diff = 0;
        // Reference sums in 64 bits: comb squares the positive part of min(|c-u|+|c-d|, 255) -
        // |u-d| - 16, diff squares |u-c| - 16 floored at 0.
        for (size_t i = 0; i < size_t(n); ++i) {
            const int cu = std::abs(int(c[i]) - int(u[i])), cd = std::abs(int(c[i]) - int(d[i]));
            const int t = std::min(cu + cd, 255) - std::abs(int(u[i]) - int(d[i])) - 16;
            comb += uint64_t(std::max(t, 0)) * uint64_t(std::max(t, 0));
            const int f = std::max(std::abs(int(u[i]) - int(c[i])) - 16, 0);
            // f is at most 239, so f*f (57121) fits an int before widening.
            diff += uint64_t(f * f);
        }
        EXPECT_EQ(ivtckernels::CombRow_c(u.data(), c.data(), d.data(), n), comb) << n;
        EXPECT_EQ(ivtckernels::FieldDifferenceRow_c(u.data(), c.data(), n), diff) << n;
    }
}

// A source without pictures has no field positions: nothing is measured or kept, and
// no fit runs over -1 positions.
TEST(IvtcRun, EmptyVideoSkipsTheAnalysis) {
    test::ScratchDir dir;
    // An empty path gives a reader with no pictures, so LastFrame is below 0.
    TVideoReader reader("");
    ASSERT_LT(reader.LastFrame(), 0);
    TMPEGEncodeJob_Source_Video_DeinterlaceEx settings;
    settings.Enabled = true;
    settings.AutoType = jobenum::AutoType::T60fps_24_30fps;
    // No positions are measured, the list stays empty and the settings carry the 2/1 rate.
    EXPECT_EQ(RunInverseTelecine(reader, settings, dir.File("cache/")), 0);
    EXPECT_TRUE(settings.FrameList.empty());
    EXPECT_EQ(settings.FrameRate1, 2);
    EXPECT_EQ(settings.FrameRate2, 1);
    TProcess24fpsAnalyzeData analysis(reader, nullptr, "");
    EXPECT_EQ(analysis.FieldCount(), 0);
}

TEST(IvtcKinds, TableRates) {
    // Expected FrameRate1 and FrameRate2 for kind indexes 0..5; every pattern string must have one
    // entry per position of its kind's period.
    const int32_t rates[6][2] = {{4, 5}, {4, 5}, {4, 5}, {1, 1}, {2, 1}, {2, 1}};
    for (int32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(IvtcKind(k).FrameRate1, rates[k][0]);
        EXPECT_EQ(IvtcKind(k).FrameRate2, rates[k][1]);
        for (const auto& p : IvtcKind(k).Patterns)
            EXPECT_EQ(p.first.size(), size_t(IvtcKind(k).Period));
    }
    // Index 6 is past the six kinds and throws std::out_of_range.
    EXPECT_THROW(IvtcKind(6), std::out_of_range);
}

TEST(IvtcCache, SeedCorpusRunsClean) {
    const std::filesystem::path dir =
        std::filesystem::path(KORVANE_SOURCE_DIR) / "fuzz" / "corpus" / "ivtc_cache";
    int files = 0, parsed = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const auto bytes = test::ReadFileBytes(e.path().string());
        // Each file's result adds to the count of blocks that parsed, checked against 3 below.
        parsed += fuzz::RunIvtcCacheInput(bytes.data(), bytes.size());
        ++files;
    }
    EXPECT_GE(files, 6);
    EXPECT_GE(parsed, 3); // the whole blocks and the empty source parse
    const auto program = test::Tool("ivtc_cache_fuzz");
    // The built fuzz program is run over the corpus folder only when it exists.
    if (std::filesystem::exists(program)) {
        const auto r = test::Run({program, dir.string()});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

} // namespace
} // namespace korvane
