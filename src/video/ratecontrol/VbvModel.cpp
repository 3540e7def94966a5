/*
 * Models the decoder's buffer in bytes against a 90 kHz clock. Reset starts the buffer 7/8 full.
 * For each picture, AdjustTargets trims the bit targets and works out zero stuffing from a
 * forecast without changing state. PictureHeader then commits: it removes the bytes written since
 * the last update, counts underflow and adds the bytes that arrive. Reference pictures use the
 * previous reference picture's duration as their arrival period.
 */
#include "video/ratecontrol/VbvModel.h"

#include "base/Format.h"
#include "base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace korvane {

void TVbvModel::Reset(int32_t vbvSize, int64_t peakRate, int64_t floorRate, bool padding,
                      long double frameRate) {
    size_ = vbvSize;
    peak_ = peakRate;
    floor_ = floorRate;
    padding_ = padding;
    // A non-positive frame rate falls back to 30 so Duration never divides by zero.
    frameRate_ = frameRate > 0 ? frameRate : 30;
    fullness_ = static_cast<double>(Trunc(vbvSize * 0.875L));
    // The clock starts at the ticks the initial fullness takes to arrive at peak rate, or 0 when
    // there is no peak rate.
    clock_ = peak_ > 0 ? fullness_ * 8.0 / peak_ * 90000.0 : 0;
    refDuration_ = 0;
    bitsAtLastUpdate_ = 0;
    underflows_ = overflows_ = 0;
}

double TVbvModel::Duration(bool repeatFirstField) const {
    // For example, at 25 fps a picture lasts 3600 ticks, or 5400 with repeat_first_field.
    return static_cast<double>(90000.0L * (repeatFirstField ? 1.5L : 1.0L) / frameRate_);
}

double TVbvModel::ArrivalPeriod(TPictureType type, bool repeatFirstField) const {
    // A reference picture takes refDuration_, which is set by the previous reference picture, so
    // the first one after Reset gets zero.
    return type == TPictureType::B ? Duration(repeatFirstField) : refDuration_;
}

int32_t TVbvModel::AdjustTargets(int32_t& upper, int32_t& lower, TPictureType type, bool repeatFirstField,
                                 TRateMode mode, int64_t totalBits, int32_t headerReserve) const {
    // Both targets carry a 400-bit margin that is taken off at the end; a lower target of zero or
    // less is left alone.
    int64_t T = static_cast<int64_t>(upper) + 400;
    int64_t T2 = lower > 0 ? static_cast<int64_t>(lower) + 400 : lower;
    const double d = ArrivalPeriod(type, repeatFirstField);
    const double size = size_;
    double f0 = fullness_ - static_cast<double>(totalBits - bitsAtLastUpdate_ + 32) / 8.0;
    double cmax = d / 90000.0 * peak_ / 8.0;
    if (!IsCbrMode(mode)) cmax = std::min(cmax, size - fullness_);
    double cmin = d / 90000.0 * floor_ / 8.0;
    if (padding_)
        cmax = std::max(cmin, cmax);
    else
        cmin = std::min(cmin, cmax);

    int64_t stuffing = 0;
    if (padding_ && floor_ > 0) {
        // When the buffer would exceed its size after floor-rate arrival plus the header bytes,
        // the excess h becomes stuffing, and its bits come off both targets.
        const double h = std::ceil(f0 + cmin - size + headerReserve);
        if (h > 0) {
            stuffing = static_cast<int64_t>(h);
            T -= 8 * stuffing;
            if (T2 > 0) T2 = std::max<int64_t>(0, T2 - 8 * stuffing);
            f0 -= h;
        }
    }
    const auto upperLimit = [&] {
        // Keeps 2048 bytes in the buffer: f0 100000 and cmax 20000 cap T at 8 x 117952 bits. Here
        // T never drops below 800.
        const double u = f0 + cmax - 2048.0;
        if (static_cast<double>(T) > 8.0 * u) T = std::max<int64_t>(800, 8 * Trunc(u));
        if (static_cast<double>(T2) > 8.0 * u) T2 = std::max<int64_t>(0, 8 * Trunc(u));
    };
    upperLimit();
    if (floor_ > 0) {
        // A target too small to keep the buffer under its size at floor rate is raised. The upper
        // limit is then applied again and wins any conflict.
        const double j = std::ceil(cmin + f0 - static_cast<double>(T + 400) / 8.0 - size);
        if (j > 0) T += std::max<int64_t>(8 * static_cast<int64_t>(j) - 400, 0);
        const double j2 = std::ceil(cmin + f0 - static_cast<double>(T2 + 400) / 8.0 - size);
        if (j2 > 0) T2 += std::max<int64_t>(8 * static_cast<int64_t>(j2) - 400, 0);
    }
    upperLimit();
    T = std::max<int64_t>(T - 400, 400);
    T2 = std::max<int64_t>(T2, 0);
    if (T2 > 0) T2 = std::max<int64_t>(T2 - 400, 0);
    T2 = std::min(T, T2);
    T = std::max(T, T2);
    upper = static_cast<int32_t>(std::min<int64_t>(T, INT32_MAX));
    lower = static_cast<int32_t>(std::min<int64_t>(T2, INT32_MAX));
    // The stuffing is capped so that eight times it still fits in int32.
    return static_cast<int32_t>(std::min<int64_t>(stuffing, INT32_MAX / 8));
}

uint16_t TVbvModel::PictureHeader(TPictureType type, bool repeatFirstField, TRateMode mode, int64_t totalBits,
                                  bool firstPass, const TLogSink& log) {
    const double d = ArrivalPeriod(type, repeatFirstField);
    fullness_ -= static_cast<double>(totalBits - bitsAtLastUpdate_) / 8.0;
    bitsAtLastUpdate_ = totalBits;
    if (fullness_ < 0) {
        ++underflows_;
        if (log)
            log(Format("VBV buffer underflow (system_clock: %f buffer used: %d)", clock_,
                       static_cast<int32_t>(Trunc(fullness_))));
    }
    clock_ += d;
    const double arrival = d / 90000.0 * peak_ / 8.0;
    // CBR adds the whole arrival and can exceed the size, which counts as an overflow except in
    // the first pass.
    if (IsCbrMode(mode))
        fullness_ += arrival;
    else
        fullness_ += std::min(arrival, size_ - fullness_);
    if (fullness_ > size_ && !firstPass) {
        ++overflows_;
        if (log)
            log(Format("VBV buffer overflow (system_clock: %f buffer used: %d)", clock_,
                       static_cast<int32_t>(Trunc(fullness_))));
    }
    if (type != TPictureType::B) refDuration_ = Duration(repeatFirstField);
    if (!IsCbrMode(mode) || peak_ <= 0) return 0xFFFF;
    // The delay is the ticks the fullness takes to arrive at peak rate: 100000 bytes at 8000000
    // bit/s gives 9000.
    const int64_t delay = Trunc(static_cast<long double>(fullness_) * 8.0L / peak_ * 90000.0L);
    return static_cast<uint16_t>(std::clamp<int64_t>(delay, 0, 0xFFFF));
}

} // namespace korvane
