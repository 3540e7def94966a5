#pragma once
// Synthetic clips for the predicted-picture tests: a smooth texture panned by
// fractional amounts, optionally with a moving block, and an interlaced variant
// whose two fields are sampled half a frame apart in time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace korvane::test {

inline double Texture(double x, double y) {
    return 128 + 42 * std::sin(x * 0.31) * std::sin(y * 0.23) + 30 * std::sin(x * 0.071 + y * 0.053) +
           16 * std::cos(x * 0.013 * (1 + 0.01 * y) + y * 0.17);
}

// Fine grain that moves with the texture (integer positions only).
inline double Grain(long x, long y) {
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return static_cast<double>(v & 63) - 31.5;
}

inline uint8_t Clip255(double v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v));
}

// One 4:2:0 picture (Y, Cb, Cr planes packed). dx, dy: pan per frame in pixels;
// fieldShift: extra horizontal motion of the bottom field (interlaced capture);
// block: a dark square crossing the picture.
// grain: amplitude factor of the fine grain (0 = smooth).
inline std::vector<uint8_t> ClipPicture(int w, int h, int t, double dx, double dy, double fieldShift,
                                        bool block, double grain = 0) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y) {
        const double tx = t * dx + ((y & 1) ? fieldShift : 0.0);
        for (int x = 0; x < w; ++x) {
            double value = Texture(x + tx, y + t * dy);
            if (grain > 0)
                value += grain * Grain(std::lround(std::floor(x + tx)), std::lround(std::floor(y + t * dy)));
            const int bx = (3 * t) % w, by = h / 3;
            if (block && x >= bx && x < bx + 24 && y >= by && y < by + 24) value = 40 + 10 * ((x ^ y) & 3);
            v[static_cast<size_t>(y) * w + x] = Clip255(value);
        }
    }
    const int cw = w / 2, ch = h / 2;
    uint8_t* cb = v.data() + static_cast<size_t>(w) * h;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            const double px = x + t * dx / 2, py = y + t * dy / 2;
            cb[y * cw + x] = Clip255(128 + 30 * std::sin(px * 0.09) + 10 * std::cos(py * 0.13));
            cr[y * cw + x] = Clip255(128 + 25 * std::cos(px * 0.05 + py * 0.07));
        }
    return v;
}

// Writes frames as a YUV4MPEG2 file (4:2:0, 30000/1001 fps).
inline void WriteY4M(const std::string& path, int w, int h, const std::vector<std::vector<uint8_t>>& frames,
                     char interlace = 'p') {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "YUV4MPEG2 W%d H%d F30000:1001 I%c A1:1 C420jpeg\n", w, h, interlace);
    for (const auto& fr : frames) {
        std::fputs("FRAME\n", f);
        std::fwrite(fr.data(), 1, fr.size(), f);
    }
    std::fclose(f);
}

} // namespace korvane::test
