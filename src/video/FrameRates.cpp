/*
 * Gives each MPEG frame_rate_code from 1 to 8 its exact ratio and splits packed frame-rate values
 * into a code and a divisor. It also picks, from a fixed list of selectable values, the one that
 * best matches a source rate, trying three rules in turn.
 */
#include "video/FrameRates.h"

#include "base/Rounding.h"

#include <cmath>

namespace korvane {

namespace {
// Indexed by frame_rate_code; entry 0 is returned for codes outside 1..8.
constexpr TFrameRateRatio kRatios[9] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                        {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
} // namespace

const std::array<int32_t, 19> kSelectableFrameRates = {
    0x180002, 0x60002, 0x60005, 0x40002, 0x40005, 0x30002, 0x30005, 0x20002, 0x20004, 0x20005,
    0x30007,  1,       2,       3,       4,       5,       6,       7,       8};

TFrameRateRatio FrameRateCodeRatio(int32_t code) {
    if (code < 1 || code > 8) return kRatios[0];
    return kRatios[code];
}

long double FrameRateCodeRate(int32_t code) {
    const TFrameRateRatio r = FrameRateCodeRatio(code);
    return static_cast<long double>(r.Num) / r.Den;
}

bool DecodeFrameRateValue(int32_t value, TFrameRateValue& out) {
    if (value >= 1 && value <= 8) {
        out = {value, 1};
        return true;
    }
    // Values below 0x10000 carry no divisor; 0x20003 splits into code 3 and divisor 2, giving 25 /
    // 2 = 12.5 pictures per second.
    if (value < 0x10000) return false;
    const int32_t code = value & 0xFFFF;
    // An unsigned shift keeps the sign bit from spreading into the divisor.
    const int32_t divisor = static_cast<int32_t>(static_cast<uint32_t>(value) >> 16);
    if (code < 1 || code > 8 || divisor < 1) return false;
    out = {code, divisor};
    return true;
}

long double FrameRateValueRate(int32_t value) {
    TFrameRateValue v;
    if (!DecodeFrameRateValue(value, v)) return 0;
    const TFrameRateRatio r = FrameRateCodeRatio(v.Code);
    return static_cast<long double>(r.Num) / (static_cast<long double>(r.Den) * v.Divisor);
}

int32_t SelectableFrameRateFor(long double x) {
    // Non-positive and NaN rates both fail this test and get the last entry.
    if (!(x > 0)) return kSelectableFrameRates.back();
    // A rate that the source rate divides (within 0.1), the closest one first.
    int best = -1;
    long double bestDiff = 0;
    for (size_t i = 0; i < kSelectableFrameRates.size(); ++i) {
        const long double r = FrameRateValueRate(kSelectableFrameRates[i]);
        // The nearest multiple of x minus r: for x = 30 and r = 30000/1001, Round gives 1 and the
        // diff is about 0.03, so r is accepted; a rate well below x rounds to 0 and its negative
        // diff is rejected. Ties keep the earlier entry.
        const long double diff = x * static_cast<long double>(Round(r / x)) - r;
        if (diff >= 0 && diff < 0.1L && (best < 0 || diff < bestDiff)) {
            best = static_cast<int>(i);
            bestDiff = diff;
        }
    }
    if (best >= 0) return kSelectableFrameRates[best];
    // The smallest rate not below the source rate.
    for (size_t i = 0; i < kSelectableFrameRates.size(); ++i) {
        const long double r = FrameRateValueRate(kSelectableFrameRates[i]);
        if (r >= x && (best < 0 || r < FrameRateValueRate(kSelectableFrameRates[best])))
            best = static_cast<int>(i);
    }
    if (best >= 0) return kSelectableFrameRates[best];
    // The nearest rate.
    for (size_t i = 0; i < kSelectableFrameRates.size(); ++i) {
        const long double d = std::fabs(FrameRateValueRate(kSelectableFrameRates[i]) - x);
        if (best < 0 || d < std::fabs(FrameRateValueRate(kSelectableFrameRates[best]) - x))
            best = static_cast<int>(i);
    }
    return kSelectableFrameRates[best];
}

} // namespace korvane
