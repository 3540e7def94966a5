#pragma once
// The arithmetic of bit budgets: GOP budgets, picture targets and the bit debt,
// constant-quality quantisers, the real-time nominal-GOP targets and the mapping
// of a quantiser value to quantiser_scale_code.
#include "video/ratecontrol/RateControlTypes.h"

#include <cstdint>

namespace korvane {

// Seconds a GOP list stands for: short lists count as half a nominal GOP.
long double GopDuration(double framePeriods, int32_t nominalGopLength, long double frameRate);

// Bits for a whole GOP list (not used by CQ). rate is the GOP's current rate.
int64_t GopBudget(TRateMode mode, long double duration, double rate, int64_t peak, int64_t floor,
                  double quality, double weightSum);

struct TPictureTarget {
    int32_t upper = 0; // T
    int32_t lower = 0; // T2, 0 = none
    int64_t share = 0; // e (or o for CQ): what the debt is measured against
};

// Share and target of one picture for the budgeted modes.
TPictureTarget BudgetPictureTarget(double pictureWeight, double weightSum, int64_t budget, int64_t debt);
// Upper and lower targets of one picture in CQ.
TPictureTarget CqPictureTarget(double pictureWeight, double weightSum, long double duration, int64_t peak,
                               int64_t floor, int64_t debt);
// Debt after a picture of actual bits against its share.
int64_t DebtAfterPicture(TRateMode mode, int64_t debt, int64_t actualBits, int64_t share);

// Target of one picture in the real-time modes from a nominal GOP.
struct TRealtimeInput {
    TPictureType type = TPictureType::I;
    bool repeatFirstField = false;
    bool firstGop = true;
    double rate = 0; // current GOP rate (CBR rate, or peak for CQ)
    int64_t debt = 0;
};
TPictureTarget RealtimePictureTarget(const TRateControlSettings& s, TRateMode mode, const TRealtimeInput& in);

// Constant-quality quantiser values for intra and non-intra macroblocks.
struct TCqQuantisers {
    double intra = 1;
    double nonIntra = 1;
};
TCqQuantisers CqQuantisers(double cqQuality, double qualityP, double qualityB, TPictureType type,
                           double frameQuality);

// quantiser_scale_code whose quantiser_scale is the largest not above value.
int32_t QuantiserCodeRoundDown(double value, bool mpeg2);
// quantiser_scale of a code.
int32_t QuantiserScale(int32_t code, bool mpeg2);

} // namespace korvane
