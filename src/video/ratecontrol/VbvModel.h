#pragma once
// The encoder's model of the decoder buffer: it trims picture targets so the
// buffer neither underflows nor overflows, asks for zero stuffing when pictures
// are too small for a floor rate, and yields each picture's vbv_delay.
#include "video/ratecontrol/RateControlTypes.h"

#include <cstdint>
#include <functional>
#include <string>

namespace korvane {

class TVbvModel {
public:
    using TLogSink = std::function<void(const std::string& line)>;

    void Reset(int32_t vbvSize, int64_t peakRate, int64_t floorRate, bool padding, long double frameRate);

    // Arrival period of the next picture in 90 kHz ticks.
    double ArrivalPeriod(TPictureType type, bool repeatFirstField) const;

    // Trims the targets before a picture is written. totalBits is the stream
    // position (bits) before anything of the picture; returns the zero stuffing
    // in bytes to put before the picture (already taken off the targets).
    // headerReserve: bytes of the picture's own leading headers (sequence and
    // GOP headers, start code) that sit in the buffer with it; the stuffing
    // leaves room for them.
    int32_t AdjustTargets(int32_t& upper, int32_t& lower, TPictureType type, bool repeatFirstField,
                          TRateMode mode, int64_t totalBits, int32_t headerReserve = 0) const;

    // Advances the buffer at a picture header, right after its start code.
    // Returns the vbv_delay field value.
    uint16_t PictureHeader(TPictureType type, bool repeatFirstField, TRateMode mode, int64_t totalBits,
                           bool firstPass, const TLogSink& log);

    double Fullness() const { return fullness_; }
    double SystemClock() const { return clock_; }
    int32_t Underflows() const { return underflows_; }
    int32_t Overflows() const { return overflows_; }
    int32_t Size() const { return size_; }
    int64_t BitsAtLastUpdate() const { return bitsAtLastUpdate_; }

private:
    double Duration(bool repeatFirstField) const;

    int32_t size_ = 0;
    double peak_ = 0, floor_ = 0;
    bool padding_ = false;
    long double frameRate_ = 30;
    double fullness_ = 0;
    double clock_ = 0;
    double refDuration_ = 0;
    int64_t bitsAtLastUpdate_ = 0;
    int32_t underflows_ = 0, overflows_ = 0;
};

} // namespace korvane
