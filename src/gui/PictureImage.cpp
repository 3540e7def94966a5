/*
 * Turns the core's frame images and the encoder's reconstructed YUV pictures into RGB888 QImages,
 * one row at a time. Each function returns a fresh image that owns its pixels, or a null QImage
 * when the source has no usable size.
 */
#include "gui/PictureImage.h"

#include "sources/DIB.h"
#include "video/YUVImage.h"

#include <algorithm>

namespace korvane::gui {

namespace {

// Clamps before the cast, so an out-of-range result saturates instead of wrapping: -20 gives 0,
// not 236.
uint8_t Clamp(int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

} // namespace

QImage ImageFromDIB(const TDIB& dib) {
    if (dib.Empty()) return {};
    QImage image(dib.Width(), dib.Height(), QImage::Format_RGB888);
    for (int32_t y = 0; y < dib.Height(); ++y) {
        const uint8_t* in = dib.ScanLine(y);
        uint8_t* out = image.scanLine(y);
        for (int32_t x = 0; x < dib.Width(); ++x) {
            // Each pixel's bytes are reversed from B,G,R into R,G,B; the middle green byte stays
            // where it is.
            out[3 * x] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x];
        }
    }
    return image;
}

QImage ImageFromYUV(const TMPEGVideoEncoder_YUVImage& yuv) {
    const auto& f = yuv.Format();
    // A positive encode size wins over the format size, so only the coded area is drawn.
    const int width = f.EncodeWidth > 0 ? f.EncodeWidth : f.Width;
    const int height = f.EncodeHeight > 0 ? f.EncodeHeight : f.Height;
    if (width <= 0 || height <= 0 || f.Width <= 0 || f.Height <= 0 || f.ChromaWidth <= 0 ||
        f.ChromaHeight <= 0)
        return {};
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        const uint8_t* lumaRow = yuv.YRow(y);
        // Chroma rows are found by scaling the luma row. With Height 480 and ChromaHeight 240, row
        // 479 gives 479*240/480 = 239. The min keeps the index inside the chroma plane when
        // rounding would step past its last row.
        const int cy = std::min(f.ChromaHeight - 1, static_cast<int>(int64_t(y) * f.ChromaHeight / f.Height));
        const uint8_t* cbRow = yuv.CbRow(cy);
        const uint8_t* crRow = yuv.CrRow(cy);
        uint8_t* out = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const int cx =
                std::min(f.ChromaWidth - 1, static_cast<int>(int64_t(x) * f.ChromaWidth / f.Width));
            // Fixed-point conversion with 8 fractional bits. Luma 16 gives c = 0 (black). Luma 235
            // with neutral chroma gives (219*298 + 128) >> 8 = 255.
            const int c = (lumaRow[x] - 16) * 298;
            const int d = cbRow[cx] - 128, e = crRow[cx] - 128;
            out[3 * x] = Clamp((c + 409 * e + 128) >> 8);
            out[3 * x + 1] = Clamp((c - 100 * d - 208 * e + 128) >> 8);
            out[3 * x + 2] = Clamp((c + 516 * d + 128) >> 8);
        }
    }
    return image;
}

} // namespace korvane::gui
