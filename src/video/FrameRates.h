#pragma once
// Frame-rate values of the parameter record: a plain frame_rate_code 1..8, or a
// packed value (divisor << 16 | code) shown by repeating each source picture.
#include <array>
#include <cstdint>

namespace korvane {

struct TFrameRateValue {
    int32_t Code = 0;    // frame_rate_code 1..8 carried in the stream
    int32_t Divisor = 1; // each source picture is shown this many times
};

// Numerator and denominator of a frame_rate_code (1..8); {0, 1} otherwise.
struct TFrameRateRatio {
    int32_t Num = 0, Den = 1;
};
TFrameRateRatio FrameRateCodeRatio(int32_t code);
long double FrameRateCodeRate(int32_t code);

// Splits a frame-rate value; false when it is neither a plain code 1..8 nor a
// packed value with a code 1..8 and a divisor of at least 1.
bool DecodeFrameRateValue(int32_t value, TFrameRateValue& out);
// Pictures per second of a valid value (the code's rate over the divisor); 0 when invalid.
long double FrameRateValueRate(int32_t value);

// The selectable rates, in list order.
extern const std::array<int32_t, 19> kSelectableFrameRates;
// Maps a source frame rate onto one of the selectable rates.
int32_t SelectableFrameRateFor(long double sourceRate);

} // namespace korvane
