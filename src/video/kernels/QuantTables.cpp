/*
 * Builds the quantiser tables for one pair of matrices and converts quantiser values to codes.
 * BuildQuantizerTables walks the coefficient positions in transposed order, maps each to its
 * natural index, and fills integer and float step, rounding, multiplier and level-limit entries
 * for all 32 codes. The quantise and dequantise helpers in the header pick these tables by code.
 * QuantCodeRoundDown and QuantCodeRoundUp search the same linear or non-linear scale table that
 * the builder copies into QuantScale.
 */
#include "video/kernels/QuantTables.h"

#include <algorithm>

namespace korvane {

const int32_t kLinearQuantScale[32] = {0,  2,  4,  6,  8,  10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30,
                                       32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54, 56, 58, 60, 62};
const int32_t kNonLinearQuantScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                          24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
const uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

void BuildQuantizerTables(TQuantizerTables& t, const uint8_t* intraNatural, const uint8_t* nonIntraNatural,
                          double gIntra, double gNonIntra, bool mpeg2, int dcPrecision) {
    gIntra = std::clamp(gIntra, 0.0, 1.0);
    gNonIntra = std::clamp(gNonIntra, 0.0, 1.0);
    for (int k = 0; k < 64; ++k) {
        // A zero matrix entry is replaced by 255, so steps, limits and their reciprocals never
        // divide by zero.
        t.IntraMatrix[k] = intraNatural[k] == 0 ? 255 : intraNatural[k];
        t.NonIntraMatrix[k] = nonIntraNatural[k] == 0 ? 255 : nonIntraNatural[k];
    }
    // Intra DC is forced to 8 whatever the input matrix holds; DC uses its own step below.
    t.IntraMatrix[0] = 8;
    t.MPEG2 = mpeg2;
    // dcPrecision 0..3 gives multipliers 8, 4, 2 and 1.
    t.IntraDCMult = 8 >> dcPrecision;
    const int32_t* scale = mpeg2 ? kNonLinearQuantScale : kLinearQuantScale;
    std::copy(scale, scale + 32, t.QuantScale);
    // Bounds the coded level magnitude: 2047 for MPEG-2, 255 otherwise.
    const int32_t levelMax = mpeg2 ? 2047 : 255;
    for (int j = 0; j < 64; ++j) {
        const int k = NaturalFromTransposed(j);
        const int32_t W = t.IntraMatrix[k];
        const int32_t N = t.NonIntraMatrix[k];
        // A rounding control of 1 turns rounding off. At 0 with N = 16 this gives 31.99…,
        // truncated to 31.
        t.NonIntraRound[j] = static_cast<int32_t>((1.0 - gNonIntra) * 0.4999999 * 4.0 * N);
        t.NonIntraRoundF[j] = static_cast<float>(t.NonIntraRound[j]) / 128.0f;
        // The DC entry gets limit 0, which means no limit; its reciprocal is 0 as well.
        t.IntraLimit[j] = k == 0 ? 0 : levelMax * W;
        t.NonIntraLimit[j] = levelMax * N;
        t.IntraLimitRecip[j] = k == 0 ? 0.0f : 32.0f / static_cast<float>(t.IntraLimit[j]);
        t.NonIntraLimitRecip[j] = 32.0f / static_cast<float>(t.NonIntraLimit[j]);
        for (int c = 0; c < 32; ++c) {
            const int32_t s = scale[c];
            int32_t step, round, mult;
            if (k == 0) {
                // DC ignores the code: with dcPrecision 0 the step is 128 and the rounding 63.
                step = 16 * (8 >> dcPrecision);
                round = static_cast<int32_t>(0.4999999 * step);
                mult = 0;
            } else {
                step = s * W;
                // For example, linear code 1 (scale 2) with W = 16 and rounding control 0 gives
                // step 32 and rounding 15.
                round = static_cast<int32_t>((1.0 - gIntra) * 0.4999999 * s * W);
                mult = s * W;
            }
            t.IntraStep[c][j] = step;
            t.IntraRound[c][j] = round;
            t.IntraMult[c][j] = mult;
            // Code 0 has scale 0, so its AC steps are 0 and the reciprocal is set to 0 rather than
            // divided.
            t.IntraRecip[c][j] = step ? 16.0f / static_cast<float>(step) : 0.0f;
            t.IntraRoundF[c][j] = static_cast<float>(round) / 16.0f;
            t.IntraMultF[c][j] = static_cast<float>(mult) / 16.0f;
            t.NonIntraStep[c][j] = 8 * s * N;
            t.NonIntraMult[c][j] = s * N;
            // Guards code 0 in the same way for the non-intra reciprocal.
            t.NonIntraRecip[c][j] = s ? 128.0f / static_cast<float>(8 * s * N) : 0.0f;
            t.NonIntraMultF[c][j] = static_cast<float>(s * N) / 32.0f;
        }
    }
}

int32_t QuantCodeRoundDown(int32_t value, bool mpeg2) {
    const int32_t* scale = mpeg2 ? kNonLinearQuantScale : kLinearQuantScale;
    value = std::clamp(value, 1, mpeg2 ? 112 : 62);
    // Starting at 1 covers values below every scale, such as linear value 1, whose smallest scale
    // is 2. Linear value 5 rounds down to code 2 (scale 4).
    int32_t code = 1;
    for (int c = 1; c < 32; ++c)
        if (scale[c] <= value) code = c;
    return code;
}

int32_t QuantCodeRoundUp(int32_t value, bool mpeg2) {
    const int32_t* scale = mpeg2 ? kNonLinearQuantScale : kLinearQuantScale;
    value = std::clamp(value, 1, mpeg2 ? 112 : 62);
    // Linear value 5 gives code 3 (scale 6); non-linear value 9 gives code 9 (scale 10).
    for (int c = 1; c < 32; ++c)
        if (scale[c] >= value) return c;
    return 31;
}

} // namespace korvane
