/*
 * Checks three long-double-to-integer conversions on ties and negatives, printf-style formatting,
 * and hours:minutes:seconds duration text. It also checks the MPEG error classes: table messages,
 * messages that take an argument, the fallback text for codes with no table entry, and catching a
 * derived error as the base type.
 */
#include "base/Format.h"
#include "base/Rounding.h"

#include <gtest/gtest.h>

using namespace korvane;

// Trunc goes toward zero, Round takes halves away from zero, and RoundEven takes them to the even
// neighbour. For -1.5 these give -1, -2 and -2.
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
    // %.8x pads to eight lowercase hex digits.
    EXPECT_EQ(Format("Unknown error (0x%.8x)", 0xD0610001u), "Unknown error (0xd0610001)");
    EXPECT_EQ(DurationText(0), "00:00:00");
    EXPECT_EQ(DurationText(3661), "01:01:01");
    // Hours neither wrap at 24 nor stop at two digits: 360059 s gives 100:00:59.
    EXPECT_EQ(DurationText(100 * 3600 + 59), "100:00:59");
}

#include "base/MPEGError.h"

TEST(MPEGError, TableTextsArgumentsAndUnknownCodes) {
    EXPECT_STREQ(EMPEGVideoEncoderError(0xD0612018).what(), "Invalid frame rate");
    EXPECT_EQ(EMPEGVideoEncoderError(0xD0612018).Code, 0xD0612018u);
    EXPECT_STREQ(EMPEGVideoEncoderError(0xD0612026, 16000).what(),
                 "The bitrate(16000 Kbits/s) is too large for selected MPEG-2 level.");
    EXPECT_STREQ(EMPEGSystemEncoderError(0xD0612032, "AC-3").what(),
                 "Current system stream format can not include AC-3 stream.");
    // A code with no table text falls back to the generic message with its code in eight hex
    // digits.
    EXPECT_STREQ(EMPEGError(0xD0612012).what(), "Unknown error (0xd0612012)");
    // Every subclass is caught as the base family.
    try {
        // The error is thrown as the derived type and caught by reference as the base, keeping
        // both its code and its table text.
        throw EMPEGVideoEncoderYUVError(0xD0612029);
    } catch (const EMPEGError& e) {
        EXPECT_EQ(e.Code, 0xD0612029u);
        EXPECT_STREQ(e.what(), "Illegal picture");
    }
}
