#pragma once
// Plain data shared by the rate-control pieces: the mode, the settings derived
// from the encoder's parameter record, and the per-macroblock statistics the
// decision stage hands over.
#include <cstdint>

namespace korvane {

// Low 7 bits of the parameter record's RateControlMode.
enum class TRateMode : uint8_t {
    CBR = 0,
    VBR2Pass = 1,
    VBRManual = 2,
    VBRAuto = 3,
    CQ = 4,
    RealtimeCBR = 5,
    RealtimeCQ = 6,
};

inline bool IsCbrMode(TRateMode m) {
    return m == TRateMode::CBR || m == TRateMode::RealtimeCBR;
}
inline bool IsCqMode(TRateMode m) {
    return m == TRateMode::CQ || m == TRateMode::RealtimeCQ;
}
inline bool IsRealtimeMode(TRateMode m) {
    return m == TRateMode::RealtimeCBR || m == TRateMode::RealtimeCQ;
}
// Rate-control mode byte (any high bit ignored) to the mode; unknown values give CBR.
TRateMode RateModeFromByte(uint8_t value);

enum class TPictureType : uint8_t { I = 0, P = 1, B = 2 };
const char* PictureTypeLetter(TPictureType t);

// Everything rate control needs from the validated parameter record. Rates are
// the derived peak/floor/average (bit/s, multiples of 400), the VBV size in bytes.
struct TRateControlSettings {
    TRateMode mode = TRateMode::CBR;
    bool mpeg2 = false;
    int64_t peakRate = 0;
    int64_t floorRate = 0;
    int64_t averageRate = 0;
    bool padding = false;
    int32_t vbvSize = 0;
    double quality = 0;  // VBR_Auto or CQ quality, 0..100
    double qualityP = 1; // 1 / max(0.01, q/100 + 1)
    double qualityB = 1;
    long double frameRate = 30; // pictures per second handed in (budgets, weights)
    long double codeRate = 0;   // coded frame rate (buffer timing); 0 = frameRate
    int32_t lumaArea = 0;       // rounded luma width x height
    int32_t macroblocks = 0;    // per picture
    int32_t gopI = 1, gopP = 0, gopB = 0;
    bool openGop = true; // not GOP_BitStreamForEdit
    int32_t nominalGopLength = 7;
    double intraWeightScale = 1.0;
    bool progressive = true; // not interlaced coding
    // Rules beyond the reference ones (off in the reference tune):
    // raise the quantiser as a CBR picture nears the point its buffer would run dry
    bool vbvGuard = false;
    // budget the stream's last GOP list by its own duration
    bool exactLastGop = false;
    // second pass of two-pass VBR: bits a list left unspent go to the next lists
    bool twoPassCarry = false;
    // bit weights of predicted macroblocks in P and B pictures, relative to the
    // reference rules
    double pWeightScale = 1.0;
    double bWeightScale = 1.0;
};

// Flags of a macroblock as far as rate control cares.
enum : uint16_t {
    kRateMbIntra = 1u << 0,
    kRateMbLargeMotion = 1u << 10,
    kRateMbNoResidual = 1u << 11,
};

// Statistics of one macroblock: the source statistic for intra macroblocks, the
// residual statistic otherwise. Outputs of the weighting are w and v.
struct TMacroblockRateStats {
    uint16_t flags = 0;
    float varianceSum = 0; // sum of the four 8x8 block variances
    float hiVariance = 0;  // largest block variance
    float loVariance = 0;  // smallest block variance
    int64_t energy = 0;    // residual sum of squares (predicted macroblocks)
    double w = 1;          // bit weight
    double v = 1;          // quantiser weight
};

// Number of pictures in one GOP for the nominal-length rules (at least 7).
int32_t NominalGopLength(int32_t i, int32_t p, int32_t b, bool openGop);

} // namespace korvane
