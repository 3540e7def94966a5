/*
 * Checks two-pass rate support. One record packs into a fixed little-endian layout of a float and
 * two doubles. AllocateTwoPassRates shares an average rate among GOPs by difficulty, clamps to
 * floor and peak, and corrects so the frame-weighted mean returns to the average. A temporary
 * record file is appended to, allocated, read back and removed when released. Name generation, and
 * the block formula for picture distortion, are also checked.
 */
#include "video/ratecontrol/TwoPassRecords.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace korvane {
namespace {

TEST(TwoPassRecord, LittleEndianPackedLayout) {
    uint8_t bytes[kTwoPassRecordSize];
    // Field order is frames, difficulty, allocated rate.
    EncodeTwoPassRecord({15.0f, 2.5, 1150000.0}, bytes);
    const uint8_t expected[kTwoPassRecordSize] = {
        0x00, 0x00, 0x70, 0x41,                          // 15.0f
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x40,  // 2.5
        0x00, 0x00, 0x00, 0x00, 0x30, 0x8C, 0x31, 0x41}; // 1150000.0
    for (int i = 0; i < kTwoPassRecordSize; ++i)
        EXPECT_EQ(bytes[i], expected[i]) << i;
    const auto back = DecodeTwoPassRecord(bytes);
    // Exact equality holds because all three values are exactly representable.
    EXPECT_EQ(back.frames, 15.0f);
    EXPECT_EQ(back.difficulty, 2.5);
    EXPECT_EQ(back.allocatedRate, 1150000.0);
}

TEST(TwoPassAllocation, Cases) {
    struct Case {
        const char* name;
        std::vector<float> frames;
        std::vector<double> difficulty;
        int32_t avg, floor, peak;
        std::vector<double> rates;
    };
    const Case cases[] = {
        {"all alike get the average", {15, 15, 15}, {15, 15, 15}, 1000000, 0, 8000000, {1e6, 1e6, 1e6}},
        // q = 0.5 (raised to 1) and 1.5; the correction brings the mean back to the average.
        {"hard gop gets more", {15, 15}, {10, 30}, 1000000, 0, 8000000, {800000, 1200000}},
        // The peak clamps the hard GOP; the correction then lowers both.
        {"peak clamps", {15, 15}, {10, 30}, 1000000, 0, 1100000, {1e6 / 1.05, 1.1e6 / 1.05}},
        // Floor keeps easy GOPs up even after the correction.
        {"floor holds", {15, 15}, {10, 30}, 1000000, 900000, 8000000, {900000, 1118881.1188811187}},
        {"no difficulty at all", {15, 0}, {0, 0}, 1000000, 0, 8000000, {1e6, 1e6}},
    };
    for (const auto& c : cases) {
        // allocatedRate starts at 0 and AllocateTwoPassRates writes it in place.
        std::vector<TTwoPassRecord> records;
        for (size_t i = 0; i < c.frames.size(); ++i)
            records.push_back({c.frames[i], c.difficulty[i], 0});
        AllocateTwoPassRates(records, c.avg, c.floor, c.peak);
        for (size_t i = 0; i < records.size(); ++i)
            EXPECT_NEAR(records[i].allocatedRate, c.rates[i], 1e-3) << c.name << " gop " << i;
    }
}

TEST(TwoPassAllocation, MeanRateEndsAtAverage) {
    // Most GOPs are easier than the mean (q < 1, raised to 1); one hard GOP is clamped at the
    // peak first; after the corrections the mean rate still ends at the average.
    std::vector<TTwoPassRecord> records;
    // Nineteen GOPs of difficulty 10 and GOP 7 at 400.
    for (int i = 0; i < 20; ++i)
        records.push_back({15, i == 7 ? 400.0 : 10.0, 0});
    AllocateTwoPassRates(records, 2000000, 0, 9000000);
    double spent = 0, frames = 0;
    for (const auto& r : records) {
        // Rates are weighted by frame count, as the average is meant per frame.
        spent += r.allocatedRate * r.frames;
        frames += r.frames;
    }
    EXPECT_NEAR(spent / frames, 2000000, 1);
    EXPECT_GT(records[7].allocatedRate, records[0].allocatedRate);
    // GOPs of equal difficulty end at equal rates.
    EXPECT_NEAR(records[0].allocatedRate, records[1].allocatedRate, 1e-6);
}

TEST(TwoPassRecords, TemporaryFileRoundTrip) {
    test::ScratchDir dir;
    auto records = TTwoPassRecords::CreateTemporary(dir.Path());
    const std::string name = records->FileName();
    // Names start with the folder, then "vbr_", and end in ".tmp".
    EXPECT_EQ(name.rfind(dir.Path() + "/vbr_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    records->Append({15, 10, 0});
    records->Append({15, 30, 0});
    records->Append({10, 0, 0});
    // Three records take three record sizes in the stream.
    EXPECT_EQ(records->Stream().GetSize(), 3 * kTwoPassRecordSize);
    records->Allocate(1000000, 0, 8000000);
    TTwoPassRecord r;
    std::vector<double> rates;
    // After Allocate, reading yields the three records with their new rates.
    while (records->ReadNext(r))
        rates.push_back(r.allocatedRate);
    ASSERT_EQ(rates.size(), 3u);
    // Frame-weighted mean over 15 + 15 + 10 = 40 frames.
    double spent = rates[0] * 15 + rates[1] * 15 + rates[2] * 10;
    EXPECT_NEAR(spent / 40, 1000000, 1);
    EXPECT_GT(rates[1], rates[0]);
    // A second temporary file gets another name.
    auto other = TTwoPassRecords::CreateTemporary(dir.Path());
    EXPECT_NE(other->FileName(), name);
    // Releasing both stores must remove both files, leaving the folder empty.
    records.reset();
    other.reset();
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ADD_FAILURE() << "left behind: " << e.path();
}

TEST(TwoPassRecords, MissingFolderFallsBackToTemp) {
    // A folder that does not exist is not used, but the "vbr_" prefix is kept.
    const std::string name = MakeRateTempFileName("/nonexistent/folder/x", "vbr", "tmp");
    EXPECT_EQ(name.find("/nonexistent"), std::string::npos);
    EXPECT_NE(name.find("vbr_"), std::string::npos);
}

TEST(Distortion, BlockFormula) {
    struct Case {
        uint8_t source, reconstruction;
        int32_t width, height;
        double expected;
    };
    // Per block: (sum|s - r| + 1)^2 / (sum s^2 + 2); the picture value is the fourth root of the sum.
    const Case cases[] = {
        {10, 10, 8, 8, std::pow(1.0 / 6402, 0.25)},
        {10, 11, 8, 8, std::pow(65.0 * 65 / 6402, 0.25)},
        {10, 11, 16, 16, std::pow(4 * 65.0 * 65 / 6402, 0.25)},
        {0, 0, 8, 8, std::pow(0.5, 0.25)},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> s(static_cast<size_t>(c.width * c.height), c.source);
        std::vector<uint8_t> r(s.size(), c.reconstruction);
        // Both strides equal the width.
        EXPECT_NEAR(PictureDistortion(s.data(), c.width, r.data(), c.width, c.width, c.height), c.expected,
                    1e-12);
    }
}

} // namespace
} // namespace korvane
