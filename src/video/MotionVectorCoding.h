#pragma once
// Motion-vector coding of predicted macroblocks: the f_code of a vector range,
// the wrapping of a difference into the range of its f_code, and the predictors
// a decoder keeps, so both sides agree on every difference.
#include <cstdint>

namespace korvane {

// f_code for vectors whose largest |component| + 1 is maxPlusOne:
// 1 + bit length of (maxPlusOne div 16); 1 covers |v| <= 14, 2 up to 30, ...
int FCodeForRange(int32_t maxPlusOne);

// Wraps a difference into -16 * 2^r .. 16 * 2^r - 1 (r = fcode - 1) by adding or
// subtracting 32 * 2^r, as the decoder's modular reconstruction expects.
int32_t WrapMotionDelta(int32_t delta, int fcode);

// motion_code and motion_residual of a wrapped difference.
struct TMotionCode {
    int32_t Code = 0;     // signed motion_code
    int32_t Residual = 0; // motion_residual (r bits), 0 when not sent
    int ResidualBits = 0;
};
TMotionCode MotionCodeOf(int32_t delta, int fcode);

// The decoder's motion-vector predictors PMV[r][s][t]: r first/second vector,
// s 0 forward / 1 backward, t 0 horizontal / 1 vertical.
struct TMotionPredictors {
    int32_t PMV[2][2][2] = {};
    void Reset() {
        for (auto& r : PMV)
            for (auto& s : r)
                s[0] = s[1] = 0;
    }
    // Difference to send for a frame vector of direction s; afterwards both
    // predictors hold the vector.
    void FrameDeltas(int s, int32_t x, int32_t y, int32_t& dx, int32_t& dy) {
        dx = x - PMV[0][s][0];
        dy = y - PMV[0][s][1];
        PMV[0][s][0] = PMV[1][s][0] = x;
        PMV[0][s][1] = PMV[1][s][1] = y;
    }
    // Difference to send for field vector r (0 top, 1 bottom) of direction s; y in
    // half field lines. The vertical predictor is kept in frame units (doubled).
    void FieldDeltas(int r, int s, int32_t x, int32_t y, int32_t& dx, int32_t& dy) {
        dx = x - PMV[r][s][0];
        dy = y - (PMV[r][s][1] >> 1);
        PMV[r][s][0] = x;
        PMV[r][s][1] = y * 2;
    }
};

} // namespace korvane
