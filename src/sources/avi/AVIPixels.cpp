/*
 * Converts uncompressed AVI pictures into 24-bit BGR rows. ParsePictureFormat reads a "strf"
 * bitmap header into a TAVIPictureFormat: sizes, stored row bytes, bytes needed per picture,
 * colour masks and a palette. ConvertPicture then needs that format and at least NeededBytes of
 * picture data. YUV input goes through fixed-point tables, built once per colour space, and
 * PutPixel. Palette and bit-field bitmaps are unpacked pixel by pixel.
 */
#include "sources/avi/AVIPixels.h"

#include "base/LittleEndian.h"
#include "sources/DIB.h"
#include "sources/avi/AVIFileReader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

namespace korvane {

namespace {

struct TYUVCoefficients {
    double YScale, YOffset, RV, GU, GV, BU;
};

// The index in this array is the colourSpace argument of YUVToRGBTables.
constexpr TYUVCoefficients kCoefficients[3] = {
    {1.0, 0, 1.4022, -0.34414, -0.71414, 1.772},
    {1.163636, 16, 1.595392, -0.391555, -0.812533, 2.016142},
    {1.0, 0, 1.14, -0.396, -0.581, 2.029},
};

TYUVToRGBTables MakeTables(const TYUVCoefficients& c) {
    TYUVToRGBTables t;
    // Rounds to 16.16 fixed point; for example 1.5 becomes 98304.
    auto fixed = [](double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); };
    for (int i = 0; i < 256; ++i) {
        t.Y[i] = fixed((i - c.YOffset) * c.YScale);
        // Chroma is centred on 128, so the entries at 128 are zero and a sample with U = V = 128
        // gives R = G = B.
        t.RV[i] = fixed((i - 128) * c.RV);
        t.GU[i] = fixed((i - 128) * c.GU);
        t.GV[i] = fixed((i - 128) * c.GV);
        t.BU[i] = fixed((i - 128) * c.BU);
    }
    return t;
}

// Adds half a unit (32768) so the shift rounds to nearest, then clamps to 0..255. For example
// 0x18000 (1.5) gives 2, and any negative sum gives 0.
inline uint8_t Clamp16(int32_t v) {
    v = (v + 32768) >> 16;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Writes blue, green and red in that order; green takes both chroma terms. y, u and v index the
// 256-entry tables, so they must be 0..255.
inline void PutPixel(uint8_t* bgr, const TYUVToRGBTables& t, int y, int u, int v) {
    const int32_t ty = t.Y[y];
    bgr[0] = Clamp16(ty + t.BU[u]);
    bgr[1] = Clamp16(ty + t.GU[u] + t.GV[v]);
    bgr[2] = Clamp16(ty + t.RV[v]);
}

uint32_t FourCC(const char (&s)[5]) {
    return AVIFourCC(s);
}

// Packed 4:2:2 codes; IsUYVYCode picks out the ones that store chroma before luma.
bool IsPacked422Code(uint32_t c) {
    return c == FourCC("YUY2") || c == FourCC("YUYV") || c == FourCC("YUNV") || c == FourCC("UYVY") ||
           c == FourCC("UYNV");
}
bool IsUYVYCode(uint32_t c) {
    return c == FourCC("UYVY") || c == FourCC("UYNV");
}
bool IsPlanar420Code(uint32_t c) {
    return c == FourCC("I420") || c == FourCC("IYUV") || c == FourCC("YV12");
}

// An n-bit field value scaled to 0..255.
inline uint8_t Expand(uint32_t value, uint32_t max) {
    // Rounds to nearest: the 5-bit value 16 with max 31 gives (4080 + 15) / 31 = 132, and value ==
    // max gives 255. max is never zero here, because ParsePictureFormat rejects zero masks.
    return static_cast<uint8_t>((uint64_t(value) * 255u + max / 2) / max);
}

} // namespace

// call_once builds all three table sets on the first call from any thread. Every later call
// returns a reference into the same static array.
const TYUVToRGBTables& YUVToRGBTables(int32_t colourSpace) {
    static std::once_flag once;
    static TYUVToRGBTables tables[3];
    std::call_once(once, [] {
        for (int i = 0; i < 3; ++i)
            tables[i] = MakeTables(kCoefficients[i]);
    });
    return tables[(colourSpace >= 0 && colourSpace < 3) ? colourSpace : 0];
}

void ConvertPacked422Row(const uint8_t* src, int32_t width, uint8_t* bgr, const TYUVToRGBTables& t, bool uyvy,
                         bool interpolate411) {
    // Byte offsets inside one 4-byte unit of two pixels. YUY2 has luma at 0 and 2 with U at 1 and
    // V at 3; UYVY moves luma to the odd bytes.
    const int y0 = uyvy ? 1 : 0, y1 = uyvy ? 3 : 2, uo = uyvy ? 0 : 1, vo = uyvy ? 2 : 3;
    int32_t x = 0;
    if (interpolate411) {
        // A group is four pixels, or 8 source bytes. The width % 4 pixels left over go through the
        // two-pixel loop below.
        const int32_t groups = width / 4;
        for (int32_t g = 0; g < groups; ++g, x += 4) {
            const uint8_t* p = src + int64_t(g) * 8;
            const int u0 = p[uo], v0 = p[vo];
            // The last group has no following group: it keeps its own chroma.
            const bool last = g + 1 == groups;
            const int u1 = last ? u0 : p[8 + uo], v1 = last ? v0 : p[8 + vo];
            // Blends linearly across the group: u0 = 100 and u1 = 140 give 100, 110, 120, 130.
            // Integer division truncates.
            const int us[4] = {u0, (3 * u0 + u1) / 4, (u0 + u1) / 2, (u0 + 3 * u1) / 4};
            const int vs[4] = {v0, (3 * v0 + v1) / 4, (v0 + v1) / 2, (v0 + 3 * v1) / 4};
            const int ys[4] = {p[y0], p[y1], p[4 + y0], p[4 + y1]};
            for (int i = 0; i < 4; ++i)
                PutPixel(bgr + int64_t(x + i) * 3, t, ys[i], us[i], vs[i]);
        }
    }
    // Starts where the grouped loop stopped. Both pixels of a unit share its chroma; with an odd
    // width the last unit writes only one pixel (width 5 runs x = 0, 2, 4).
    for (; x < width; x += 2) {
        const uint8_t* p = src + int64_t(x / 2) * 4;
        PutPixel(bgr + int64_t(x) * 3, t, p[y0], p[uo], p[vo]);
        if (x + 1 < width) PutPixel(bgr + int64_t(x + 1) * 3, t, p[y1], p[uo], p[vo]);
    }
}

void ConvertPlanarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                      int32_t chromaShift, uint8_t* bgr, const TYUVToRGBTables& t) {
    // Chroma is indexed by x >> chromaShift: with shift 1, pixels 0 and 1 both use sample 0.
    for (int32_t x = 0; x < width; ++x)
        PutPixel(bgr + int64_t(x) * 3, t, y[x], u[x >> chromaShift], v[x >> chromaShift]);
}

bool TAVIPictureFormat::IsPacked422() const {
    return IsPacked422Code(Compression);
}
bool TAVIPictureFormat::IsPlanar420() const {
    return IsPlanar420Code(Compression);
}

bool ReadBitmapSize(const std::vector<uint8_t>& strf, int32_t& width, int32_t& height, bool& bottomUp) {
    // The bitmap header needs 40 bytes; width sits at offset 4 and height at offset 8.
    if (strf.size() < 40) return false;
    width = GetLE<int32_t>(&strf[4]);
    const int32_t h = GetLE<int32_t>(&strf[8]);
    // Writers that store top-down rows give a negative height.
    bottomUp = h > 0;
    // INT32_MIN has no positive int32 counterpart, so it becomes 0 and fails the check below.
    height = h == INT32_MIN ? 0 : std::abs(h);
    // Checks against the frame caps at 3 output bytes per pixel, multiplying in 64 bits so that
    // large sides cannot overflow.
    return width >= 1 && height >= 1 && width <= TDIB::MaxSide && height <= TDIB::MaxSide &&
           int64_t(width) * height * 3 <= TDIB::MaxBytes;
}

bool IsOwnPictureFormat(uint32_t compression, int32_t bitCount) {
    if (compression == BI_RGB)
        return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 ||
               bitCount == 32;
    if (compression == BI_BITFIELDS) return bitCount == 16 || bitCount == 32;
    return IsPacked422Code(compression) || IsPlanar420Code(compression);
}

bool ParsePictureFormat(const std::vector<uint8_t>& strf, TAVIPictureFormat& f, std::string& why) {
    // Resets the format first, so a failed parse leaves only defaults behind.
    f = TAVIPictureFormat{};
    if (!ReadBitmapSize(strf, f.Width, f.Height, f.BottomUp)) {
        why = "picture size out of range";
        return false;
    }
    // Bit count sits at offset 14 and the compression code at offset 16.
    f.BitCount = GetLE<uint16_t>(&strf[14]);
    f.Compression = GetLE<uint32_t>(&strf[16]);
    if (!IsOwnPictureFormat(f.Compression, f.BitCount)) {
        why = "not an uncompressed format";
        return false;
    }
    const int64_t w = f.Width, h = f.Height;
    if (f.IsPacked422()) {
        // YUV rows are always read top-down, whatever the sign of the stored height.
        f.BottomUp = false;
        // Rounds up to whole 4-byte units: w = 5 gives 12 bytes.
        f.RowBytes = (w + 1) / 2 * 4;
        f.NeededBytes = f.RowBytes * h;
        return true;
    }
    if (f.IsPlanar420()) {
        f.BottomUp = false;
        f.RowBytes = w;
        // The Y plane plus two chroma planes at half size rounded up: w = 5, h = 3 gives 15 + 2 *
        // 3 * 2 = 27 bytes.
        f.NeededBytes = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
        return true;
    }
    // Bitmap rows are padded to 4 bytes: w = 5 at 24 bits gives 16, at 1 bit gives 4.
    f.RowBytes = (w * f.BitCount + 31) / 32 * 4;
    f.NeededBytes = f.RowBytes * h;
    // The palette starts after the header size in the first field, clamped so it lies between 40
    // and the end of strf.
    const uint32_t headerSize = std::clamp<uint32_t>(GetLE<uint32_t>(&strf[0]), 40, uint32_t(strf.size()));
    if (f.Compression == BI_BITFIELDS) {
        if (strf.size() < 52) {
            why = "bit-field masks missing";
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            // The three masks are always read at offsets 40, 44 and 48, whatever the header size.
            const uint32_t m = GetLE<uint32_t>(&strf[40 + 4 * i]);
            const uint32_t shifted = m ? m >> std::countr_zero(m) : 0;
            // A mask of zero or with holes cannot describe a colour channel.
            if (m == 0 || (shifted & (shifted + 1)) != 0) {
                why = "bad bit-field mask";
                return false;
            }
            f.Masks[i] = m;
        }
    } else if (f.BitCount == 16) {
        // Without masks, 16-bit pixels use 5-5-5 fields and 32-bit pixels use 8-8-8 fields.
        f.Masks[0] = 0x7c00, f.Masks[1] = 0x03e0, f.Masks[2] = 0x001f;
    } else if (f.BitCount == 32) {
        f.Masks[0] = 0xff0000, f.Masks[1] = 0xff00, f.Masks[2] = 0xff;
    }
    if (f.BitCount <= 8) {
        // Entries beyond 2^bpp or beyond the format's bytes are ignored.
        const uint32_t maxEntries = 1u << f.BitCount;
        uint32_t used = GetLE<uint32_t>(&strf[32]);
        // A used-colour count of 0, or one above 2^bpp, means the full table.
        if (used == 0 || used > maxEntries) used = maxEntries;
        used = std::min<uint32_t>(used, static_cast<uint32_t>((strf.size() - headerSize) / 4));
        // Zero-fills all 2^bpp entries so any index from pixel data reads inside the palette;
        // entries that are missing stay black.
        f.Palette.assign(size_t(maxEntries) * 4, 0);
        std::copy_n(strf.begin() + headerSize, size_t(used) * 4, f.Palette.begin());
    }
    return true;
}

// Output row y goes to row0 + y * stride, so a negative stride fills the image upward.
void ConvertPicture(const TAVIPictureFormat& f, const uint8_t* data, uint8_t* row0, int64_t stride) {
    const int32_t w = f.Width, h = f.Height;
    if (f.IsPacked422()) {
        // Packed and planar YUV always use table set 1.
        const auto& t = YUVToRGBTables(1);
        const bool uyvy = IsUYVYCode(f.Compression);
        for (int32_t y = 0; y < h; ++y)
            ConvertPacked422Row(data + y * f.RowBytes, w, row0 + y * stride, t, uyvy, false);
        return;
    }
    if (f.IsPlanar420()) {
        const auto& t = YUVToRGBTables(1);
        // Chroma planes are half size, rounded up. For w = 5 and h = 3, cw = 3 and ch = 2, so U
        // starts at byte 15 and V at byte 21.
        const int64_t cw = (int64_t(w) + 1) / 2, ch = (int64_t(h) + 1) / 2;
        const uint8_t* yp = data;
        const uint8_t* up = data + int64_t(w) * h;
        const uint8_t* vp = up + cw * ch;
        // YV12 stores V before U, so the two plane pointers trade places.
        if (f.Compression == FourCC("YV12")) std::swap(up, vp);
        for (int32_t y = 0; y < h; ++y)
            ConvertPlanarRow(yp + int64_t(y) * w, up + (y / 2) * cw, vp + (y / 2) * cw, w, 1,
                             row0 + y * stride, t);
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        // For a bottom-up bitmap, output row 0 comes from the last stored row.
        const uint8_t* s = data + (f.BottomUp ? int64_t(h - 1 - y) : int64_t(y)) * f.RowBytes;
        uint8_t* d = row0 + y * stride;
        switch (f.BitCount) {
        case 1:
        case 4:
        case 8: {
            const int bits = f.BitCount, perByte = 8 / bits, mask = (1 << bits) - 1;
            for (int32_t x = 0; x < w; ++x) {
                // The first pixel sits in the high bits. At 4 bits, x = 3 reads byte 1 with shift
                // 0, its low nibble; at 1 bit, x = 0 reads shift 7.
                const int shift = 8 - bits * (x % perByte + 1);
                const int index = (s[x / perByte] >> shift) & mask;
                const uint8_t* p = &f.Palette[size_t(index) * 4];
                d[3 * x] = p[0], d[3 * x + 1] = p[1], d[3 * x + 2] = p[2];
            }
            break;
        }
        case 24:
            // 24-bit rows are already stored as B, G, R.
            std::copy_n(s, int64_t(w) * 3, d);
            break;
        case 16:
        case 32: {
            uint32_t shift[3], max[3];
            for (int i = 0; i < 3; ++i) {
                shift[i] = std::countr_zero(f.Masks[i]);
                max[i] = f.Masks[i] >> shift[i];
            }
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = f.BitCount == 16 ? GetLE<uint16_t>(s + 2 * x) : GetLE<uint32_t>(s + 4 * x);
                // Red goes to byte 2 and blue to byte 0, which keeps the BGR order.
                d[3 * x + 2] = Expand((v & f.Masks[0]) >> shift[0], max[0]);
                d[3 * x + 1] = Expand((v & f.Masks[1]) >> shift[1], max[1]);
                d[3 * x] = Expand((v & f.Masks[2]) >> shift[2], max[2]);
            }
            break;
        }
        }
    }
}

} // namespace korvane
