/*
 * Computes the f_code a vector range needs, folds a vector difference into the modular range of
 * its f_code, and splits a wrapped difference into motion_code and residual bits.
 */
#include "video/MotionVectorCoding.h"

#include <cstdlib>

namespace korvane {

int FCodeForRange(int32_t maxPlusOne) {
    uint32_t v = static_cast<uint32_t>(maxPlusOne < 0 ? 0 : maxPlusOne) / 16;
    int bits = 0;
    while (v) {
        ++bits;
        v >>= 1;
    }
    return 1 + bits;
}

int32_t WrapMotionDelta(int32_t delta, int fcode) {
    const int32_t f = 1 << (fcode - 1);
    const int32_t low = -16 * f, high = 16 * f - 1, range = 32 * f;
    while (delta < low)
        delta += range;
    while (delta > high)
        delta -= range;
    return delta;
}

TMotionCode MotionCodeOf(int32_t delta, int fcode) {
    TMotionCode m;
    if (delta == 0) return m;
    const int r = fcode - 1;
    // E.g. fcode 2, delta -5: r 1, b 6, Code -3, Residual 0; delta 4 gives b 5, Code 2, Residual
    // 1.
    const int32_t b = (1 << r) + std::abs(delta) - 1;
    m.Code = (b >> r) * (delta < 0 ? -1 : 1);
    if (r > 0) {
        m.Residual = b & ((1 << r) - 1);
        m.ResidualBits = r;
    }
    return m;
}

} // namespace korvane
