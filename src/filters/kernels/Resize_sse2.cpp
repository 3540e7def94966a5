// SSE2 loops of the resampler; bit-exact with Resize_c.cpp.
#include "filters/kernels/ResizeSimd.h"

namespace korvane {

void ResizeRow_SSE2(uint8_t* dst, const uint8_t* src, int32_t bytesPerPixel, const TResizeContrib& c) {
    ResizeRow128(dst, src, bytesPerPixel, c);
}

void ResizeColumn_SSE2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                       const int16_t* weights16, int32_t taps16, int32_t bytes) {
    // Whole 16-byte blocks use the 16-bit weights: 40 bytes give blocks at 0 and 16, and the tail
    // covers 32..39 with the 32-bit weights.
    int32_t x = 0;
    for (; x + 16 <= bytes; x += 16)
        Column16(dst, rows, weights16, taps16, x);
    ColumnTail(dst, rows, weights, taps, x, bytes);
}

void PlaneRow_SSE2(uint8_t* dst, const uint8_t* src, const TResizeContrib& c) {
    PlaneRow128(dst, src, c);
}

void PlaneColumn_SSE2(uint8_t* dst, const uint8_t* const* rows, const int32_t* weights, int32_t taps,
                      const int16_t* weights16, int32_t taps16, int32_t bytes) {
    // Unlike the column pass above, the plane column is left whole to the shared 128-bit loop.
    PlaneColumn128(dst, rows, weights, taps, weights16, taps16, bytes);
}

} // namespace korvane
