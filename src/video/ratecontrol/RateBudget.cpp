/*
 * Stateless rate arithmetic for the rate controller. It covers the nominal GOP length and list
 * duration, the GOP budget, each picture's share of that budget with its debt-limited upper target
 * (and a lower target in CQ), debt carrying, real-time targets from the nominal GOP shape,
 * constant-quality quantisers, and the conversion between quantiser_scale_code and
 * quantiser_scale. The caller carries the debt from one call to the next.
 */
#include "video/ratecontrol/RateBudget.h"

#include "base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace korvane {

TRateMode RateModeFromByte(uint8_t value) {
    // The top bit is ignored, and codes 7 to 127 fall back to CBR.
    const uint8_t m = value & 0x7F;
    return m <= 6 ? static_cast<TRateMode>(m) : TRateMode::CBR;
}

const char* PictureTypeLetter(TPictureType t) {
    switch (t) {
    case TPictureType::I:
        return "I";
    case TPictureType::P:
        return "P";
    default:
        return "B";
    }
}

int32_t NominalGopLength(int32_t i, int32_t p, int32_t b, bool openGop) {
    // I·(P·(B+1)+1): I 1, P 4, B 2 gives 13, and an open GOP adds I·B for 15. The result is never
    // below 7.
    int64_t n = static_cast<int64_t>(i) * (static_cast<int64_t>(p) * (b + 1) + 1);
    if (openGop && b >= 1) n += static_cast<int64_t>(i) * b;
    return static_cast<int32_t>(std::max<int64_t>(n, 7));
}

long double GopDuration(double framePeriods, int32_t nominalGopLength, long double frameRate) {
    if (frameRate <= 0) return 0;
    // Short lists count as half a nominal GOP: 3 periods with nominal 15 at 30 fps give 7.5 / 30 =
    // 0.25 s.
    return std::max<long double>(framePeriods, nominalGopLength / 2.0L) / frameRate;
}

int64_t GopBudget(TRateMode mode, long double duration, double rate, int64_t peak, int64_t floor,
                  double quality, double weightSum) {
    if (mode == TRateMode::VBRAuto) {
        const int64_t wanted = Trunc(static_cast<long double>(quality) * 2.0L * weightSum);
        // VBRAuto asks for quality·2·weightSum within the floor and peak budgets; the peak wins if
        // the two cross.
        return std::min(Trunc(duration * peak), std::max(Trunc(duration * floor), wanted));
    }
    // Every other mode uses duration·rate, with at least 256 bits.
    return std::max<int64_t>(256, RoundEven(duration * rate));
}

namespace {

int32_t Clamp32(long double v) {
    return static_cast<int32_t>(std::clamp<long double>(v, -2147483647.0L, 2147483647.0L));
}

// T = round(min(1.5e, max(0.7e, e - 0.5 debt))).
int32_t DebtLimited(int64_t e, int64_t debt) {
    const long double le = static_cast<long double>(e);
    // With e 100000: debt 40000 gives 80000, debt 100000 hits the 70000 floor, and debt -200000 is
    // capped at 150000.
    return Clamp32(RoundEven(std::min(1.5L * le, std::max(0.7L * le, le - 0.5L * debt))));
}

int64_t Share(double pictureWeight, double weightSum, long double bits) {
    // A zero weight sum gives a fraction of 0 and so the 256-bit minimum.
    const long double fraction = weightSum > 0 ? pictureWeight / weightSum : 0;
    return std::max<int64_t>(256, RoundEven(fraction * bits));
}

// Upper or lower CQ target from one rate.
int32_t CqLimited(int64_t o, int64_t debt) {
    const int64_t a = RoundEven(1.5L * o), b = RoundEven(0.7L * o);
    // Only a negative debt (credit) raises the target: o 1000 with debt -300 gives 1300, while
    // debt 600 leaves it at 1000.
    return Clamp32(std::min<int64_t>(a, std::max<int64_t>(b, o - std::min<int64_t>(0, debt))));
}

} // namespace

TPictureTarget BudgetPictureTarget(double pictureWeight, double weightSum, int64_t budget, int64_t debt) {
    TPictureTarget t;
    t.share = Share(pictureWeight, weightSum, static_cast<long double>(budget));
    t.upper = DebtLimited(t.share, debt);
    return t;
}

TPictureTarget CqPictureTarget(double pictureWeight, double weightSum, long double duration, int64_t peak,
                               int64_t floor, int64_t debt) {
    TPictureTarget t;
    t.share = Share(pictureWeight, weightSum, duration * peak);
    t.upper = CqLimited(t.share, debt);
    // A lower target exists only when the floor budget is positive, and it never exceeds the upper
    // target.
    if (duration * floor > 0) {
        const int64_t lowerShare = Share(pictureWeight, weightSum, duration * floor);
        t.lower = std::min(t.upper, CqLimited(lowerShare, debt));
        t.upper = std::max(t.upper, t.lower);
    }
    return t;
}

int64_t DebtAfterPicture(TRateMode mode, int64_t debt, int64_t actualBits, int64_t share) {
    debt += actualBits - share;
    switch (mode) {
    case TRateMode::VBRManual:
    case TRateMode::VBRAuto:
    case TRateMode::CQ:
    case TRateMode::RealtimeCQ:
        // The VBR and CQ modes never carry credit, because debt is floored at 0; the other modes
        // keep negative debt, which EndEncodeStuffingBits later pays out.
        return std::max<int64_t>(0, debt);
    default:
        return debt;
    }
}

TPictureTarget RealtimePictureTarget(const TRateControlSettings& s, TRateMode mode,
                                     const TRealtimeInput& in) {
    const long double f = s.frameRate > 0 ? s.frameRate : 30;
    // There are no B pictures without P pictures, and there is always at least one I.
    const int64_t I = std::max(1, s.gopI), P = std::max(0, s.gopP), B = P > 0 ? std::max(0, s.gopB) : 0;
    const int64_t nI = I, nP = I * P;
    int64_t nB = I * P * B + ((s.openGop && P >= 1) ? (I - 1) * B : 0);
    // I 1, P 4, B 2 (closed) gives 1, 4 and 8 pictures; after the first GOP the leading B pictures
    // add 2 for 10.
    if (!in.firstGop) nB += B;
    const long double d = static_cast<long double>(nI + nP + nB) / f;

    double wI = 8.0;
    if (in.rate >= 1 && s.lumaArea > 0)
        wI *= std::clamp(std::sqrt(26.0 / static_cast<double>(in.rate / d / s.lumaArea)), 0.7, 2.0);
    // Fewer B pictures favour I: B 0 multiplies by √2, B 1 leaves it unchanged.
    if (B < 2) wI *= std::clamp(std::sqrt(2.0 - static_cast<double>(B)), 1.0, 2.0);
    const double wP = 2.75, wB = 0.85;
    const double sum = nI * wI + nP * wP + nB * wB;
    const double w = in.type == TPictureType::I ? wI : in.type == TPictureType::P ? wP : wB;

    long double upperRate, lowerRate;
    if (mode == TRateMode::RealtimeCQ) {
        upperRate = s.peakRate;
        lowerRate = s.floorRate >= 1 ? s.floorRate : 0;
    } else {
        upperRate = lowerRate = in.rate;
    }
    const auto target = [&](long double rate) -> int64_t {
        const int64_t budget = Trunc(d * rate);
        int64_t t = Trunc(static_cast<long double>(budget) * w / sum);
        // A repeated first field adds half a frame period's worth of bits.
        if (in.repeatFirstField) t += Trunc(0.5L / f * rate);
        return t;
    };
    TPictureTarget t;
    t.share = target(upperRate);
    t.upper = DebtLimited(t.share, in.debt);
    const int64_t lower = target(lowerRate);
    // Lower target 0 (none) when the lower rate gives no bits, as with RealtimeCQ without a floor.
    t.lower = lower > 0 ? DebtLimited(lower, in.debt) : 0;
    return t;
}

TCqQuantisers CqQuantisers(double cqQuality, double qualityP, double qualityB, TPictureType type,
                           double frameQuality) {
    // Quality 100 gives x ≈ 0.0067 and both values clamp to 1; quality 40 gives x ≈ 4.007 and
    // about 9.95. The P and B factors divide only the non-intra value, while frameQuality divides
    // both.
    double x = (100.1 - cqQuality) / 15.0;
    double xn = x;
    if (type == TPictureType::P) xn = x / std::max(0.001, qualityP);
    if (type == TPictureType::B) xn = x / std::max(0.001, qualityB);
    if (frameQuality > 0) {
        x /= frameQuality;
        xn /= frameQuality;
    }
    return {std::max(1.0, 0.62 * x * x), std::max(1.0, 0.62 * xn * xn)};
}

namespace {
constexpr int32_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                         24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
}

int32_t QuantiserScale(int32_t code, bool mpeg2) {
    code = std::clamp(code, 1, 31);
    // Out-of-range codes are clamped to 1–31; the non-MPEG-2 scale is linear, 2·code.
    return mpeg2 ? kNonLinearScale[code] : 2 * code;
}

int32_t QuantiserCodeRoundDown(double value, bool mpeg2) {
    const double v = std::clamp(value, 1.0, mpeg2 ? 112.0 : 62.0);
    int32_t code = 1;
    // Scans every code for the largest whose scale does not exceed v, for example linear 30.9
    // gives code 15. Since v is first clamped to at least 1, the result is at least code 1.
    for (int32_t c = 1; c <= 31; ++c)
        if (QuantiserScale(c, mpeg2) <= v) code = c;
    return code;
}

} // namespace korvane
