#include "base/Format.h"
#include "base/Rounding.h"

#include <gtest/gtest.h>

using namespace korvane;

TEST(Rounding, ThreeConversionsDifferOnTies) {
    struct Case {
        long double x;
        int64_t trunc, round, even;
    } cases[] = {
        {2.5L, 2, 3, 2}, {3.5L, 3, 4, 4}, {-2.5L, -2, -3, -2}, {-0.4L, 0, 0, 0}, {1.49L, 1, 1, 1}, {-1.5L, -1, -2, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Trunc(c.x), c.trunc) << double(c.x);
        EXPECT_EQ(Round(c.x), c.round) << double(c.x);
        EXPECT_EQ(RoundEven(c.x), c.even) << double(c.x);
    }
}

TEST(Format, PrintfStyleAndDuration) {
    EXPECT_EQ(Format("%s_%d.%s", "mplx", 2, "dat"), "mplx_2.dat");
    EXPECT_EQ(Format("Unknown error (0x%.8x)", 0xD0610001u), "Unknown error (0xd0610001)");
    EXPECT_EQ(DurationText(0), "00:00:00");
    EXPECT_EQ(DurationText(3661), "01:01:01");
    EXPECT_EQ(DurationText(100 * 3600 + 59), "100:00:59");
}
