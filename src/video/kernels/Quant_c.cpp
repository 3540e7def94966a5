// Plain quantisers, dequantisers and the smallest-quantiser search.
#include "video/kernels/KernelSets.h"

#include <cmath>
#include <cstdlib>

namespace korvane {
namespace {

// Clamps to the signed 12-bit range of reconstructed coefficients, so 3000 becomes 2047 and −3000
// becomes −2048.
inline int32_t Clamp2047(int32_t v) { return v < -2048 ? -2048 : v > 2047 ? 2047 : v; }

// Largest over positions of ceil(32·m / limit), m the largest |coefficient| of the
// position over all blocks; positions without a limit are skipped.
int32_t SmallestQuantInt(const int16_t* blocks, int32_t count, const int32_t* limits) {
    int32_t best = 0;
    for (int k = 0; k < 64; ++k) {
        // A zero or negative limit marks a position with no limit. Skipping it also keeps the
        // division below from dividing by zero.
        if (limits[k] <= 0) continue;
        int32_t m = 0;
        for (int b = 0; b < count; ++b) {
            const int32_t a = std::abs(static_cast<int32_t>(blocks[b * 64 + k]));
            if (a > m) m = a;
        }
        // Integer ceiling of 32·m / limit: m = 100 and limit = 255 give (3200 + 254) / 255 = 13,
        // where 3200 / 255 is about 12.5.
        const int32_t v = (32 * m + limits[k] - 1) / limits[k];
        if (v > best) best = v;
    }
    // The result is zero when count is 0 or every position is skipped.
    return best;
}

int32_t SmallestQuantFloat(const int16_t* blocks, int32_t count, const float* recipLimits) {
    float best = 0;
    for (int k = 0; k < 64; ++k) {
        int32_t m = 0;
        for (int b = 0; b < count; ++b) {
            const int32_t a = std::abs(static_cast<int32_t>(blocks[b * 64 + k]));
            if (a > m) m = a;
        }
        // Each position's bound is m times its reciprocal entry, so a zero entry leaves that
        // position out.
        const float v = static_cast<float>(m) * recipLimits[k];
        if (v > best) best = v;
    }
    // Taking one ceiling of the largest product equals taking the largest of the per-position
    // ceilings, because the ceiling never reverses order.
    return static_cast<int32_t>(std::ceil(best));
}

template <int Scale>
int32_t QuantInt(int16_t* levels, const int16_t* coefs, const int32_t* step, const int32_t* round) {
    int32_t total = 0;
    for (int j = 0; j < 64; ++j) {
        const int32_t c = coefs[j];
        int32_t l = 0;
        // C++ division truncates toward zero, so the negative branch subtracts the rounding term
        // to mirror the positive one. With Scale 16, c = −50, round 8 and step 32, the result is
        // −808 / 32 = −25, the negation of the +50 result.
        if (c > 0) l = (Scale * c + round[j]) / step[j];
        else if (c < 0) l = (Scale * c - round[j]) / step[j];
        levels[j] = static_cast<int16_t>(l);
        // The return value is the sum of absolute levels, so 0 tells the caller that every level
        // in the block is zero.
        total += l < 0 ? -l : l;
    }
    return total;
}

int32_t QuantFloat(int16_t* levels, const int16_t* coefs, const float* recip, const float* round) {
    int32_t total = 0;
    for (int j = 0; j < 64; ++j) {
        const float c = coefs[j];
        int32_t l = 0;
        // The cast truncates toward zero: c = −50, round 8 and recip 1/32 give −58 × 0.03125 =
        // −1.8125, stored as −1.
        if (c > 0) l = static_cast<int32_t>((c + round[j]) * recip[j]);
        else if (c < 0) l = static_cast<int32_t>((c - round[j]) * recip[j]);
        levels[j] = static_cast<int16_t>(l);
        total += l < 0 ? -l : l;
    }
    return total;
}

// Makes an even reconstruction odd by moving it one step. For positive levels rec becomes rec − 1
// (6 → 5); for negative levels it becomes rec + 1 (−6 → −5). Odd values such as 7 or −5 are kept.
inline int32_t ForceOdd(int32_t rec, int32_t level) { return level > 0 ? (rec - 1) | 1 : rec | 1; }

void MismatchControl(int16_t* rec) {
    int32_t sum = 0;
    for (int j = 0; j < 64; ++j) sum += rec[j];
    // When the 64 values sum to an even number, toggling the lowest bit of the last value changes
    // the sum by one and makes it odd. 2047 and −2048 toggle to 2046 and −2047, so the clamped
    // range still holds.
    if ((sum & 1) == 0) rec[63] = static_cast<int16_t>(rec[63] ^ 1);
}

void DequantIntraMPEG1Int(int16_t* rec, const int16_t* levels, const int32_t* mult, int32_t dcMult) {
    // The DC term uses its own multiplier and is neither oddified nor clamped, which is why the
    // loop starts at position 1.
    rec[0] = static_cast<int16_t>(levels[0] * dcMult);
    for (int j = 1; j < 64; ++j) {
        const int32_t l = levels[j];
        // Zero levels stay zero because ForceOdd would turn 0 into ±1. For example, l = 3 and mult
        // 40 give 120 / 16 = 7, which is already odd.
        rec[j] = l == 0 ? 0 : static_cast<int16_t>(Clamp2047(ForceOdd(l * mult[j] / 16, l)));
    }
}

void DequantIntraMPEG1Float(int16_t* rec, const int16_t* levels, const float* mult, int32_t dcMult) {
    rec[0] = static_cast<int16_t>(levels[0] * dcMult);
    for (int j = 1; j < 64; ++j) {
        const int32_t l = levels[j];
        // The float table is used directly, without the division by 16 of the integer form, and
        // the cast truncates toward zero.
        rec[j] = l == 0 ? 0
                        : static_cast<int16_t>(Clamp2047(ForceOdd(static_cast<int32_t>(static_cast<float>(l) * mult[j]), l)));
    }
}

void DequantIntraMPEG2Int(int16_t* rec, const int16_t* levels, const int32_t* mult, int32_t dcMult) {
    rec[0] = static_cast<int16_t>(levels[0] * dcMult);
    for (int j = 1; j < 64; ++j) rec[j] = static_cast<int16_t>(Clamp2047(levels[j] * mult[j] / 16));
    // Parity is taken after clamping and after the DC write, so it covers the values actually
    // stored.
    MismatchControl(rec);
}

void DequantIntraMPEG2Float(int16_t* rec, const int16_t* levels, const float* mult, int32_t dcMult) {
    rec[0] = static_cast<int16_t>(levels[0] * dcMult);
    for (int j = 1; j < 64; ++j)
        rec[j] = static_cast<int16_t>(Clamp2047(static_cast<int32_t>(static_cast<float>(levels[j]) * mult[j])));
    MismatchControl(rec);
}

inline int32_t NonIntraMPEG1(int32_t l, int32_t m) {
    if (l == 0) return 0;
    // Positive case: l = 2 and m = 32 give 5 × 32 / 32 = 5, then (5 − 1) | 1 = 5. Negative case: l
    // = −2 gives −5, then −5 | 1 = −5.
    return Clamp2047(l > 0 ? (((2 * l + 1) * m / 32) - 1) | 1 : ((2 * l - 1) * m / 32) | 1);
}

inline int32_t NonIntraMPEG2(int32_t l, int32_t m) {
    if (l == 0) return 0;
    // No oddification happens here; the block callers apply mismatch control over the whole block
    // instead.
    return Clamp2047((2 * l + (l > 0 ? 1 : -1)) * m / 32);
}

void DequantNonIntraMPEG1Int(int16_t* rec, const int16_t* levels, const int32_t* mult) {
    for (int j = 0; j < 64; ++j) rec[j] = static_cast<int16_t>(NonIntraMPEG1(levels[j], mult[j]));
}

void DequantNonIntraMPEG1Float(int16_t* rec, const int16_t* levels, const float* mult) {
    for (int j = 0; j < 64; ++j) {
        const int32_t l = levels[j];
        int32_t r = 0;
        // Uses (2l ± 1) times the float table without the division by 32, truncated, then made odd
        // as in the integer form.
        if (l > 0) r = (static_cast<int32_t>(static_cast<float>(2 * l + 1) * mult[j]) - 1) | 1;
        else if (l < 0) r = static_cast<int32_t>(static_cast<float>(2 * l - 1) * mult[j]) | 1;
        rec[j] = static_cast<int16_t>(Clamp2047(r));
    }
}

void DequantNonIntraMPEG2Int(int16_t* rec, const int16_t* levels, const int32_t* mult) {
    for (int j = 0; j < 64; ++j) rec[j] = static_cast<int16_t>(NonIntraMPEG2(levels[j], mult[j]));
    MismatchControl(rec);
}

void DequantNonIntraMPEG2Float(int16_t* rec, const int16_t* levels, const float* mult) {
    for (int j = 0; j < 64; ++j) {
        const int32_t l = levels[j];
        int32_t r = 0;
        if (l != 0) r = static_cast<int32_t>(static_cast<float>(2 * l + (l > 0 ? 1 : -1)) * mult[j]);
        rec[j] = static_cast<int16_t>(Clamp2047(r));
    }
    MismatchControl(rec);
}

// The single-coefficient forms follow the non-intra rules and apply no mismatch control.
int32_t DequantSingleMPEG1(int32_t level, int32_t mult) { return NonIntraMPEG1(level, mult); }
int32_t DequantSingleMPEG2(int32_t level, int32_t mult) { return NonIntraMPEG2(level, mult); }

} // namespace

void InstallQuant_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.SmallestQuantInt = SmallestQuantInt;
    fs.SmallestQuantFloat = SmallestQuantFloat;
    fs.QuantIntraInt = QuantInt<16>;
    // One template serves both kinds: intra levels are scaled by 16 and non-intra levels by 128
    // before division by the step table.
    fs.QuantNonIntraInt = QuantInt<128>;
    fs.QuantFloat = QuantFloat;
    fs.DequantIntraMPEG1Int = DequantIntraMPEG1Int;
    fs.DequantIntraMPEG1Float = DequantIntraMPEG1Float;
    fs.DequantIntraMPEG2Int = DequantIntraMPEG2Int;
    fs.DequantIntraMPEG2Float = DequantIntraMPEG2Float;
    fs.DequantNonIntraMPEG1Int = DequantNonIntraMPEG1Int;
    fs.DequantNonIntraMPEG1Float = DequantNonIntraMPEG1Float;
    fs.DequantNonIntraMPEG2Int = DequantNonIntraMPEG2Int;
    fs.DequantNonIntraMPEG2Float = DequantNonIntraMPEG2Float;
    fs.DequantSingleMPEG1 = DequantSingleMPEG1;
    fs.DequantSingleMPEG2 = DequantSingleMPEG2;
}

} // namespace korvane
