#include "video/FrameRates.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(FrameRates, PackedValuesDivideTheCodeRate) {
    struct {
        int32_t value;
        long double rate;
    } cases[] = {{4, 30000.0L / 1001},
                 {0x180002, 1},
                 {0x40005, 7.5},
                 {0x20004, 15000.0L / 1001},
                 {0x30007, 20000.0L / 1001}};
    for (auto& c : cases)
        EXPECT_NEAR(static_cast<double>(FrameRateValueRate(c.value)), static_cast<double>(c.rate), 1e-9)
            << c.value;
    TFrameRateValue v;
    EXPECT_FALSE(DecodeFrameRateValue(0, v));
    EXPECT_FALSE(DecodeFrameRateValue(0x10009, v));
    EXPECT_FALSE(DecodeFrameRateValue(0x8000, v));
    ASSERT_TRUE(DecodeFrameRateValue(0x60002, v));
    EXPECT_EQ(v.Code, 2);
    EXPECT_EQ(v.Divisor, 6);
}

TEST(FrameRates, SourceRatesMapOntoTheSelectableList) {
    struct {
        long double source;
        int32_t expected;
    } cases[] = {
        {25, 3},              // exact
        {30000.0L / 1001, 4}, // 29.97 before 59.94 (earliest on a tie)
        {12, 0x20002},        // 12 fps entry before 24 and 60
        {15, 0x20005},        // 15 exactly
        {1, 0x180002},        // 1 fps
        {7.5, 0x40005},       //
        {10, 0x30005},        // 10 exactly, before 30 and 60
        {23.976, 1},          // just below 24000/1001: the smallest rate not below it
        {26, 4},              // no multiple: smallest rate not below
        {100, 8},             // nothing above: the nearest
        {0.5, 0x180002},      // 1 fps is a multiple of 0.5
    };
    for (auto& c : cases)
        EXPECT_EQ(SelectableFrameRateFor(c.source), c.expected) << static_cast<double>(c.source);
}

} // namespace
} // namespace korvane
