/*
 * Draws frame n of a moving pattern into one planar buffer. Luma is a drifting sine grating plus a
 * ring pattern whose centre swings sideways, with a checker band across the middle third. Chroma
 * is made of slow sine waves. Only n drives the motion, so any frame can be drawn on its own.
 */
#include "DemoPattern.h"

#include <algorithm>
#include <cmath>

namespace korvane::kvenc {

void DrawDemoFrame(std::vector<uint8_t>& planes, int32_t width, int32_t height, int32_t chroma, int64_t n) {
    // Chroma width is always halved. Chroma 1 also halves the rows, and any other value keeps
    // them; for example, 720x480 with chroma 1 gives 360x240 chroma planes.
    const int32_t cw = width / 2, ch = chroma == 1 ? height / 2 : height;
    planes.resize(static_cast<size_t>(width) * height + 2 * static_cast<size_t>(cw) * ch);
    uint8_t* y = planes.data();
    uint8_t* cb = y + static_cast<size_t>(width) * height;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    const double t = static_cast<double>(n);
    // A drifting sine grating, a zone-plate ring pattern and a moving checker bar.
    const double cx = width * (0.5 + 0.3 * std::sin(t * 0.05)), cy = height * 0.5;
    for (int32_t r = 0; r < height; ++r) {
        for (int32_t c = 0; c < width; ++c) {
            const double dx = c - cx, dy = r - cy;
            double v = 128 + 45 * std::sin((c + 3 * t) * 0.11) * std::cos((r - 2 * t) * 0.07);
            v += 35 * std::cos((dx * dx + dy * dy) * 0.0009);
            const int32_t barX = static_cast<int32_t>((c + 4 * n) / 24), barY = r / 24;
            // In rows strictly between one third and two thirds of the height, v is halved and
            // raised by 110 or 20 in 24-pixel checker squares. The squares move 4 pixels per
            // frame.
            if (r > height / 3 && r < 2 * height / 3) v = (barX + barY) % 2 ? v * 0.5 + 110 : v * 0.5 + 20;
            // Luma is clamped to 16..235 and chroma to 16..240.
            y[static_cast<size_t>(r) * width + c] = static_cast<uint8_t>(std::clamp(v, 16.0, 235.0));
        }
    }
    for (int32_t r = 0; r < ch; ++r) {
        for (int32_t c = 0; c < cw; ++c) {
            const double u = 128 + 60 * std::sin((c + t) * 0.05) * std::cos(r * 0.04);
            const double v = 128 + 60 * std::cos((r + 0.5 * t) * 0.06);
            cb[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(std::clamp(u, 16.0, 240.0));
            cr[static_cast<size_t>(r) * cw + c] = static_cast<uint8_t>(std::clamp(v, 16.0, 240.0));
        }
    }
}

} // namespace korvane::kvenc
