#pragma once
// kvenc's rate-control settings: the mode and its rates, qualities and VBV size,
// turned into the parameter record's fields.
#include "KvencOptions.h"

#include "video/VideoTypes.h"

namespace korvane::kvenc {

// Mode byte of an --rc name; raises EKvencUsage for an unknown one.
uint8_t RateControlModeByName(const std::string& name);
// Quality factor of the parameter record from a 0..100 (or negative) setting.
double QualityFactor(double setting);
// Fills the rate fields of c from the --rc family of options (only when --rc was given).
void ApplyRateControlOptions(const TKvencSettings& s, TMPEGVideoEncoder_Config& c);
// True when the encoder should run its rate control rather than a fixed quantiser.
inline bool UsesRateControl(const TKvencSettings& s) {
    return s.RateControl.has_value() && !s.QuantiserGiven;
}

} // namespace korvane::kvenc
