#pragma once
// The picture chain's configuration from a job: the filter stage's settings, the
// rates and counts, the field-rate, pulldown and inverse-telecine modes, clipping
// and arrangement with the pixel aspects of source and MPEG output.
#include "filters/FilterChain.h"
#include "job/MPEGEncodeJob.h"

#include <cstdint>

namespace korvane {

// What the opened readers report (the encode source pipeline fills this in).
struct TChainSourceFacts {
    bool VideoDecodes = true;
    long double VideoRate = 0; // frames per second
    int64_t VideoCount = 0;    // frames in the range
    int32_t Width = 0, Height = 0;
    bool AudioDecodes = false;
    int64_t AudioSamples = 0;
    int32_t AudioSamplesPerSecond = 0;
    bool EncodesVideo = true;
};

// Raises EFrameMappingError with "You can not use %s with Inverse telecine at the same
// time.", "3:2 pulldown and %s are not able to be done at the same time." or a message
// naming a rate of zero or less.
TFilterChainSettings FilterChainSettingsFromJob(const TMPEGEncodeJob& job, const TChainSourceFacts& facts,
                                                bool noFilter = false);

} // namespace korvane
