/*
 * Builds bgr24 test pictures from a function of (x, y, channel) and compares them row by row, byte
 * for byte, over each row's packed Width*3 bytes.
 */
#pragma once
// Pictures for the filter tests: made from a function of (x, y, channel).
#include "sources/DIB.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace korvane::test {

inline TDIB MakePicture(int32_t w, int32_t h,
                        const std::function<uint8_t(int32_t x, int32_t y, int32_t c)>& f) {
    TDIB d(w, h);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = d.ScanLine(y);
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c)
                p[x * 3 + c] = f(x, y, c);
    }
    return d;
}

inline TDIB Constant(int32_t w, int32_t h, uint8_t b, uint8_t g, uint8_t r) {
    return MakePicture(w, h, [&](int32_t, int32_t, int32_t c) { return c == 0 ? b : c == 1 ? g : r; });
}

inline bool RowsEqual(const TDIB& a, int32_t ra, const TDIB& b, int32_t rb) {
    // Only Width*3 bytes per row are compared, so stride padding never counts; heights are not
    // checked here, which is why SamePicture checks both sizes first.
    return a.Width() == b.Width() && std::memcmp(a.ScanLine(ra), b.ScanLine(rb), size_t(a.Width()) * 3) == 0;
}

inline bool SamePicture(const TDIB& a, const TDIB& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        if (!RowsEqual(a, y, b, y)) return false;
    return true;
}

// The pixel's bytes as 0x00RRGGBB.
inline uint32_t Pixel(const TDIB& d, int32_t x, int32_t y) {
    const uint8_t* p = d.ScanLine(y) + x * 3;
    // Memory holds each pixel as B, G, R, so byte 2 is shifted into the top byte and byte 0 stays
    // at the bottom.
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

} // namespace korvane::test
