// The stream report's picture: bit rate (top) and decoder buffer fullness (bottom)
// over time, as an indexed-colour PNG. The PNG is written with stored (uncompressed)
// deflate blocks, so no compression library is needed.
#include "system/tool/StreamReport.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace korvane {

namespace {
// Palette indices; their order must match the colour triples in the PLTE chunk, and index 0 is the
// background every canvas starts with.
enum : uint8_t { kWhite, kGrid, kRate, kFullness, kAxis, kLimit };

// CRC-32 with the reflected polynomial PNG uses, over a chunk's type and data; the table is built
// once on first call, and because crc is inverted on entry and exit a running CRC can be passed
// back in to continue.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Big-endian, as PNG stores lengths, sizes and CRCs: 960 becomes 00 00 03 C0.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data only, while the CRC covers type and data but not the length, hence
// start is taken after the length is written.
void Chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    Put32(png, Crc32(png.data() + start, png.size() - start));
}

// Palette indices in row-major order; Set drops points outside the canvas, so lines may run past
// the edges.
struct TCanvas {
    int32_t W, H;
    std::vector<uint8_t> px;
    TCanvas(int32_t w, int32_t h) : W(w), H(h), px(static_cast<size_t>(w) * h, kWhite) {}
    void Set(int32_t x, int32_t y, uint8_t c) {
        if (x >= 0 && y >= 0 && x < W && y < H) px[static_cast<size_t>(y) * W + x] = c;
    }
    // Bresenham's line for every direction: err tracks the distance from the ideal line and
    // decides whether x, y or both step; each point also sets the pixel below, so horizontal lines
    // are two rows thick.
    void Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t c) {
        const int32_t dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        const int32_t dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int32_t err = dx + dy;
        for (;;) {
            Set(x0, y0, c);
            Set(x0, y0 + 1, c); // two pixels thick
            if (x0 == x1 && y0 == y1) break;
            const int32_t e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }
};
} // namespace

std::vector<uint8_t> StreamReportPng(const TStreamReport& r, int32_t width, int32_t height) {
    // The clamp keeps the panels positive: a height of 64 gives a panel of (64 - 24) / 2 = 20
    // rows.
    width = std::clamp(width, 64, 8192);
    height = std::clamp(height, 64, 8192);
    TCanvas c(width, height);
    const int32_t margin = 8;
    // Two equal panels framed by margins; at 960x480, panel is 228, top0 is 8 and top1 is 244.
    const int32_t panel = (height - 3 * margin) / 2;
    const int32_t top0 = margin, top1 = 2 * margin + panel;
    // The floor avoids a division by zero for an empty report.
    const long double seconds = std::max<long double>(r.Seconds, 1e-6L);
    // Maps 0..seconds onto columns margin..width-margin-1; at width 960, half the duration lands
    // at 8 + lround(471.5) = 480.
    const auto X = [&](long double t) {
        return margin +
               static_cast<int32_t>(std::lround(static_cast<double>(t / seconds) * (width - 2 * margin - 1)));
    };
    // Grid lines at a quarter, half and three quarters of each panel, plus a left and a bottom
    // axis.
    for (int32_t top : {top0, top1}) {
        for (int32_t k = 1; k < 4; ++k)
            c.Line(margin, top + panel * k / 4, width - margin, top + panel * k / 4, kGrid);
        c.Line(margin, top, margin, top + panel, kAxis);
        c.Line(margin, top + panel, width - margin, top + panel, kAxis);
    }
    // Bit rate per GOP as steps.
    const long double peak = std::max<long double>({r.PeakRate, r.BitRate, 1}) * 1.1L;
    long double t = 0;
    int32_t lastY = -1;
    for (const TReportGop& g : r.Gops) {
        const int32_t y =
            top0 + panel - static_cast<int32_t>(std::lround(static_cast<double>(g.BitRate / peak) * panel));
        const int32_t x0 = X(t), x1 = X(t + g.Seconds);
        // A vertical joins the previous GOP's level to this one at the GOP boundary.
        if (lastY >= 0) c.Line(x0, lastY, x0, y, kRate);
        c.Line(x0, y, x1, y, kRate);
        lastY = y;
        t += g.Seconds;
    }
    // Buffer fullness before each removal, with the buffer size as a limit line.
    long double most = static_cast<long double>(r.BufferBits);
    // The vertical scale covers both the buffer size and the highest fullness, with 10% headroom
    // and at least 1 bit.
    for (const TReportPicture& p : r.Pictures)
        most = std::max(most, p.FullnessBefore);
    most = std::max<long double>(most * 1.1L, 1);
    // Negative fullness is drawn on the axis.
    const auto Y = [&](long double bits) {
        bits = std::max<long double>(bits, 0);
        return top1 + panel - static_cast<int32_t>(std::lround(static_cast<double>(bits / most) * panel));
    };
    c.Line(margin, Y(static_cast<long double>(r.BufferBits)), width - margin,
           Y(static_cast<long double>(r.BufferBits)), kLimit);
    t = 0;
    int32_t lastX = -1;
    lastY = -1;
    // A sawtooth: a rising line from the level after the last removal to this fullness, then a
    // drop by the picture's bits.
    for (const TReportPicture& p : r.Pictures) {
        const int32_t x = X(t), y = Y(p.FullnessBefore), yAfter = Y(p.FullnessBefore - p.Bits);
        if (lastX >= 0) c.Line(lastX, lastY, x, y, kFullness);
        c.Line(x, y, x, yAfter, kFullness);
        lastX = x;
        lastY = yAfter;
        t += p.Duration;
    }

    // PNG: signature, IHDR, PLTE, IDAT (zlib with stored blocks), IEND.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr, static_cast<uint32_t>(height));
    // Bit depth 8, colour type 3 (indexed), then compression, filter and interlace methods 0.
    for (uint8_t b : {8, 3, 0, 0, 0})
        ihdr.push_back(b); // 8-bit indexed colour
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "PLTE", {255, 255, 255, 220, 220, 220, 30, 90, 200, 210, 40, 40, 0, 0, 0, 240, 160, 30});
    std::vector<uint8_t> raw;
    raw.reserve(static_cast<size_t>(width + 1) * height);
    // Each scanline is prefixed by its filter-type byte.
    for (int32_t y = 0; y < height; ++y) {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), c.px.begin() + static_cast<long>(y) * width,
                   c.px.begin() + static_cast<long>(y + 1) * width);
    }
    // zlib header: deflate with a 32K window and no dictionary; 0x7801 = 30721 = 31 x 991 passes
    // the header check.
    std::vector<uint8_t> z = {0x78, 0x01};
    // Stored blocks hold at most 65535 bytes, each with a BFINAL byte, then LEN and its complement
    // NLEN in little-endian order; 961 x 480 = 461280 bytes make 7 full blocks and one of 2535.
    for (size_t at = 0; at < raw.size() || at == 0;) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        const bool last = at + n >= raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
        if (last) break;
    }
    // Adler-32 of the uncompressed data, appended big-endian after the blocks as zlib requires.
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", {});
    return png;
}

} // namespace korvane
