// Uncompressed 24-bit true-colour TGA (image type 2) reading: rows bottom-up unless
// descriptor bit 5 says top-down, pixels right to left when bit 4 is set.
#include "base/LittleEndian.h"
#include "sources/graphic/GraphicFile.h"

#include <cstring>

namespace korvane {
namespace {

constexpr size_t kTGAHeaderSize = 18;

// Where the pixels start and how rows and columns are ordered, filled by ParseTGA for both header
// reading and decoding.
struct TTGALayout {
    int32_t Width = 0;
    int32_t Height = 0;
    bool TopDown = false;
    bool RightToLeft = false;
    size_t PixelOffset = 0;
};

void ParseTGA(const uint8_t* data, size_t size, TTGALayout& t) {
    if (size < kTGAHeaderSize) throw EInvalidGraphic("Not a TGA file");
    // Byte 1, the colour-map type, must be 0, and byte 2 must be image type 2.
    if (data[1] != 0 || data[2] != 2) throw EInvalidGraphic("Not an uncompressed true-colour TGA file");
    // Bytes 3 to 7, the colour-map specification, must all be zero.
    for (int i = 3; i < 8; ++i)
        if (data[i] != 0) throw EInvalidGraphic("Not an uncompressed true-colour TGA file");
    // Descriptor bits 6 and 7 must be clear; bits 4 and 5 give the pixel order.
    if (data[16] != 24 || (data[17] & 0xC0) != 0) throw EInvalidGraphic("Not a 24-bit TGA file");
    const int64_t width = GetLE<uint16_t>(data + 12);
    const int64_t height = GetLE<uint16_t>(data + 14);
    CheckGraphicSize(width, height);
    t.Width = static_cast<int32_t>(width);
    t.Height = static_cast<int32_t>(height);
    t.TopDown = (data[17] & 0x20) != 0;
    t.RightToLeft = (data[17] & 0x10) != 0;
    t.PixelOffset = kTGAHeaderSize + data[0]; // the image ID is skipped
    // The offset is checked first so size - PixelOffset cannot wrap: a 20-byte file with an ID
    // length of 10 gives an offset of 28 and is refused.
    if (t.PixelOffset > size || width * height * 3 > static_cast<int64_t>(size - t.PixelOffset))
        throw EInvalidGraphic("Truncated TGA pixels");
}

} // namespace

TGraphicSize ReadTGAHeader(const uint8_t* data, size_t size) {
    TTGALayout t;
    ParseTGA(data, size, t);
    return {t.Width, t.Height};
}

void DecodeTGA(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target) {
    TTGALayout t;
    ParseTGA(data, size, t);
    if (TGraphicSize{t.Width, t.Height} != expected) throw EInvalidGraphic("The TGA's size differs");
    const int64_t rowBytes = int64_t(t.Width) * 3;
    for (int32_t r = 0; r < t.Height; ++r) {
        const uint8_t* in = data + t.PixelOffset + r * rowBytes;
        // Bottom-up files fill the target from its last row: with a height of 4, file row 0 goes
        // to target row 3.
        uint8_t* out = target.Row0 + (t.TopDown ? r : t.Height - 1 - r) * target.Stride;
        if (!t.RightToLeft) {
            std::memcpy(out, in, static_cast<size_t>(rowBytes));
            continue;
        }
        // Target pixel 0 takes the file row's last pixel.
        for (int32_t x = 0; x < t.Width; ++x)
            std::memcpy(out + 3 * int64_t(x), in + 3 * int64_t(t.Width - 1 - x), 3);
    }
}

} // namespace korvane
