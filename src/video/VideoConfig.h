#pragma once
// Validation of the parameter record and the values derived from it. Every
// failure raises EMPEGVideoEncoderError with its code; the checks run in a fixed
// order, so a record with several faults always reports the same one.
#include "video/FrameRates.h"
#include "video/VideoTypes.h"

#include <cstdint>

namespace korvane {

// One row of the MPEG-2 level table.
struct TMPEGVideoLevelLimits {
    int32_t Level;
    int32_t MaxHorizontalFCode, MaxVerticalFCode;
    int32_t MaxWidth, MaxHeight;
    int64_t MaxLumaSampleRate;
    int32_t MaxMbitPerSecond;
    int32_t MaxVBVKBytes; // units of 1024 bytes
    bool RatesAbove30;
};
// The limits of an accepted level code, or nullptr.
const TMPEGVideoLevelLimits* MPEGVideoLevelLimits(int32_t level);
// True when the profile/level pair is one the encoder accepts.
bool MPEGVideoProfileLevelAccepted(int32_t profile, int32_t level);

// The parameter record after validation, with everything derived from it.
struct TMPEGVideoEncodeParams {
    TMPEGVideoEncoder_Config Config; // normalised: display size, GOP counts, rounded rates, VBV size
    bool MPEG2 = false;
    int32_t ChromaFactorH = 2, ChromaFactorV = 2;
    TFrameRateValue FrameRate;   // coded frame_rate_code (after the pulldown substitution) and divisor
    long double CodeRate = 0;    // rate of the coded frame_rate_code
    long double PictureRate = 0; // coded rate / divisor: the rate display times are counted in
    long double SourceRate = 0;  // pictures handed in per second (the record's frame-rate value)
    int32_t GOPLength = 7;       // nominal pictures per GOP for planning
    bool Interlaced = false;
    int64_t BitRate = 0, MaxBitRate = 0, MinBitRate = 0; // rounded up to 400, 64-bit
    int64_t PeakRate = 0, FloorRate = 0, AverageRate = 0;
    bool Padding = false;
    bool TwoPass = false;
    bool CBRMode = false; // CBR or Realtime_CBR
    int32_t VBVMinimum = 0, VBVMaximum = 0, VBVRecommended = 0;
    int32_t VBVBufferSize = 0; // bytes
    bool VBVAutomatic = false;
    int32_t ProfileAndLevel = 0;
    bool ConstrainedParameters = false;
    int32_t MbWidth = 0, MbHeight = 0;
    int32_t BlocksPerMacroblock = 6;
    TMPEGVideoEncoder_ImageFormat ImageFormat;
};

// Validates and derives; raises EMPEGVideoEncoderError on the first failing step.
TMPEGVideoEncodeParams ValidateVideoConfig(const TMPEGVideoEncoder_Config& config);

// Rounds a bit rate up to a multiple of 400 with the given minimum, in 64 bits.
int64_t RoundBitRateUp400(int64_t rate, int64_t minimum);

} // namespace korvane
