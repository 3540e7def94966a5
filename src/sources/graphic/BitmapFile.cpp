// Windows bitmap reading: every header size from the 12-byte core header to the
// 124-byte fifth version, 1/2/4/8-bit palettes, 16/24/32-bit pixels with the
// standard or bit-field masks, bottom-up and top-down rows. Compressed (RLE, JPEG,
// PNG) bitmaps are refused.
#include "base/LittleEndian.h"
#include "sources/graphic/GraphicFile.h"

#include <bit>
#include <cstring>

namespace korvane {
namespace {

// Only these compression codes pass: plain pixels, or 16/32-bit pixels with explicit colour masks.
// With the alpha variant, the alpha mask is never read.
enum : uint32_t { BI_RGB = 0, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };
constexpr size_t kFileHeaderSize = 14;

// One colour component of a bit-field pixel: where it sits and how to widen it to 8 bits.
struct TMaskChannel {
    uint32_t Mask = 0;
    int Shift = 0;
    int Bits = 0;

    // Isolates the channel at bit 0. A channel of 8 bits or more keeps its top 8, so a 10-bit
    // 0x3FF gives 0x3FF >> 2 = 255.
    uint8_t Extract(uint32_t pixel) const {
        const uint32_t v = (pixel & Mask) >> Shift;
        if (Bits >= 8) return static_cast<uint8_t>(v >> (Bits - 8));
        // Repeat the bit pattern to the right so that all ones stay all ones (255).
        uint32_t out = 0;
        // For a 5-bit value of 31 the loop runs s = 3, then -2: (31 << 3) | (31 >> 2) = 248 | 7 =
        // 255.
        for (int s = 8 - Bits; s > -Bits; s -= Bits)
            out |= s >= 0 ? v << s : v >> -s;
        return static_cast<uint8_t>(out);
    }
};

// Shift and width come from the mask. Leading zeros, trailing zeros and set bits add up to 32 only
// for one unbroken run, so 0x7C00 gives 17 + 10 + 5, but 0x0505 gives 21 + 0 + 4 and is refused.
// The width test is skipped at 32 bits, where a shift by 32 is undefined.
TMaskChannel MakeChannel(uint32_t mask, int bitCount) {
    if (mask == 0) throw EInvalidGraphic("A bitmap colour mask is zero");
    if (bitCount < 32 && (mask >> bitCount) != 0) throw EInvalidGraphic("A bitmap colour mask is too wide");
    TMaskChannel c;
    c.Mask = mask;
    c.Shift = std::countr_zero(mask);
    c.Bits = std::popcount(mask);
    if (std::countl_zero(mask) + c.Shift + c.Bits != 32)
        throw EInvalidGraphic("A bitmap colour mask is not contiguous");
    return c;
}

struct TBitmapLayout {
    int32_t Width = 0;
    int32_t Height = 0; // always positive
    bool TopDown = false;
    int BitCount = 0;
    int64_t Stride = 0; // bytes per file row
    int64_t PixelOffset = 0;
    TMaskChannel Red, Green, Blue; // 16 and 32 bits
    uint8_t Palette[256][3] = {};  // blue, green, red; missing entries are black
};

// Any failure raises EInvalidGraphic. A returned layout has its palette, its masks and every pixel
// row inside size. The 26-byte minimum covers the file header and the 12-byte core header.
void ParseBitmap(const uint8_t* data, size_t size, TBitmapLayout& b) {
    if (size < kFileHeaderSize + 12 || data[0] != 'B' || data[1] != 'M')
        throw EInvalidGraphic("Not a bitmap");
    const int64_t fileSize = static_cast<int64_t>(size);
    b.PixelOffset = GetLE<uint32_t>(data + 10);
    const uint32_t headerSize = GetLE<uint32_t>(data + 14);
    const uint8_t* h = data + kFileHeaderSize;
    int64_t width = 0, height = 0;
    uint32_t compression = BI_RGB, colorsUsed = 0;
    int paletteEntry = 4;
    if (headerSize == 12) { // core header: unsigned 16-bit sizes, 3-byte palette entries
        width = GetLE<uint16_t>(h + 4);
        height = GetLE<uint16_t>(h + 6);
        b.BitCount = GetLE<uint16_t>(h + 10);
        paletteEntry = 3;
    } else if (headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 64 ||
               headerSize == 108 || headerSize == 124) {
        // Longer headers are read up to their colours-used field, so the whole declared header
        // must be in the file.
        if (int64_t(kFileHeaderSize) + headerSize > fileSize)
            throw EInvalidGraphic("Truncated bitmap header");
        width = GetLE<int32_t>(h + 4);
        height = GetLE<int32_t>(h + 8);
        b.BitCount = GetLE<uint16_t>(h + 14);
        compression = GetLE<uint32_t>(h + 16);
        colorsUsed = GetLE<uint32_t>(h + 32);
    } else {
        throw EInvalidGraphic("Unknown bitmap header");
    }
    // The height is negated in 64 bits, so the int32 minimum cannot overflow; CheckGraphicSize
    // then refuses it.
    if (height < 0) {
        if (headerSize == 12) throw EInvalidGraphic("Bad bitmap height");
        b.TopDown = true;
        height = -height;
    }
    CheckGraphicSize(width, height);
    b.Width = static_cast<int32_t>(width);
    b.Height = static_cast<int32_t>(height);

    int64_t tableEnd = kFileHeaderSize + headerSize;
    switch (b.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
        if (compression != BI_RGB) throw EInvalidGraphic("Compressed bitmaps are not supported");
        const int64_t maxColors = int64_t(1) << b.BitCount;
        // Zero means a full table, and larger counts are capped. An 8-bit file declaring 16
        // colours reads 16 entries and leaves indices 16 to 255 black.
        const int64_t colors = colorsUsed == 0 ? maxColors : std::min<int64_t>(colorsUsed, maxColors);
        if (tableEnd + colors * paletteEntry > fileSize) throw EInvalidGraphic("Truncated bitmap palette");
        for (int64_t i = 0; i < colors; ++i)
            std::memcpy(b.Palette[i], data + tableEnd + i * paletteEntry, 3);
        break;
    }
    case 16:
    case 32: {
        uint32_t masks[3];
        if (compression == BI_RGB) {
            if (b.BitCount == 16)
                masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
            else
                masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        } else if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
            // The masks follow a 40-byte header and sit inside the longer ones.
            const int64_t at = kFileHeaderSize + 40;
            if (at + 12 > fileSize) throw EInvalidGraphic("Truncated bitmap masks");
            for (int i = 0; i < 3; ++i)
                masks[i] = GetLE<uint32_t>(data + at + 4 * i);
        } else {
            throw EInvalidGraphic("Compressed bitmaps are not supported");
        }
        // A 16-bit mask that reaches above bit 15 is refused here.
        b.Red = MakeChannel(masks[0], b.BitCount);
        b.Green = MakeChannel(masks[1], b.BitCount);
        b.Blue = MakeChannel(masks[2], b.BitCount);
        break;
    }
    case 24:
        if (compression != BI_RGB) throw EInvalidGraphic("Compressed bitmaps are not supported");
        break;
    default:
        throw EInvalidGraphic("Unsupported bitmap depth");
    }

    // Rows pad to 4 bytes: 3 pixels at 24 bits take (72 + 31) / 32 * 4 = 12 bytes.
    b.Stride = (int64_t(b.Width) * b.BitCount + 31) / 32 * 4;
    // The last row may lack its padding; everything else must be present.
    const int64_t lastRow = (int64_t(b.Width) * b.BitCount + 7) / 8;
    // For example, two 3-pixel 24-bit rows need 12 * 1 + 9 = 21 bytes from the pixel offset.
    if (b.PixelOffset < int64_t(kFileHeaderSize) + 12 || b.PixelOffset > fileSize ||
        b.Stride * (b.Height - 1) + lastRow > fileSize - b.PixelOffset)
        throw EInvalidGraphic("Truncated bitmap pixels");
}

// Indexed pixels fill each byte from its high bits: at 4 bits, pixel 0 uses shift 4 and pixel 1
// uses shift 0. An index past the file's palette reads black.
void ConvertRow(const TBitmapLayout& b, const uint8_t* in, uint8_t* out) {
    const int32_t w = b.Width;
    switch (b.BitCount) {
    case 1:
    case 2:
    case 4:
    case 8: {
        const int bits = b.BitCount;
        const int perByte = 8 / bits;
        const unsigned mask = (1u << bits) - 1;
        for (int32_t x = 0; x < w; ++x) {
            const int shift = 8 - bits * (x % perByte + 1);
            const unsigned index = (in[x / perByte] >> shift) & mask;
            std::memcpy(out + 3 * int64_t(x), b.Palette[index], 3);
        }
        break;
    }
    case 16:
    case 32:
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = b.BitCount == 16 ? GetLE<uint16_t>(in + 2 * int64_t(x))
                                                : GetLE<uint32_t>(in + 4 * int64_t(x));
            out[3 * int64_t(x)] = b.Blue.Extract(p);
            out[3 * int64_t(x) + 1] = b.Green.Extract(p);
            out[3 * int64_t(x) + 2] = b.Red.Extract(p);
        }
        break;
    case 24:
        // 24-bit file pixels are already in blue, green, red order, so they are copied as they
        // are.
        std::memcpy(out, in, 3 * size_t(w));
        break;
    }
}

} // namespace

// The full parse runs here, so pixels that are cut short are refused as well.
TGraphicSize ReadBitmapHeader(const uint8_t* data, size_t size) {
    TBitmapLayout b;
    ParseBitmap(data, size, b);
    return {b.Width, b.Height};
}

void DecodeBitmap(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target) {
    TBitmapLayout b;
    ParseBitmap(data, size, b);
    // The file is parsed again, and its size must still be the one the target was made for.
    if (TGraphicSize{b.Width, b.Height} != expected) throw EInvalidGraphic("The bitmap's size differs");
    const uint8_t* pixels = data + b.PixelOffset;
    for (int32_t r = 0; r < b.Height; ++r) {
        // Bottom-up files store the bottom row first: with Height 4, output row 0 reads file row
        // 3.
        const int64_t fileRow = b.TopDown ? r : b.Height - 1 - r;
        ConvertRow(b, pixels + fileRow * b.Stride, target.Row0 + r * target.Stride);
    }
}

} // namespace korvane
