// Binary PPM ("P6") reading. The header is four tokens, each ended by exactly one
// space or line feed; comments and other white space are not recognised. Samples
// above 255 are two bytes, most significant first; any maximum value other than
// 255 is scaled to 0-255 with rounding, values above the maximum are clipped.
#include "sources/graphic/GraphicFile.h"

namespace korvane {
namespace {

struct TPPMLayout {
    int32_t Width = 0;
    int32_t Height = 0;
    uint32_t MaxValue = 0;
    size_t PixelOffset = 0;
};

// A decimal number of 1 to 10 digits followed by one separator; advances pos.
int64_t ReadNumber(const uint8_t* data, size_t size, size_t& pos) {
    int64_t value = 0;
    int digits = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
        if (++digits > 10) throw EInvalidGraphic("Bad PPM header");
        value = value * 10 + (data[pos++] - '0');
    }
    if (digits == 0 || pos >= size || (data[pos] != ' ' && data[pos] != '\n'))
        throw EInvalidGraphic("Bad PPM header");
    ++pos;
    return value;
}

void ParsePPM(const uint8_t* data, size_t size, TPPMLayout& p) {
    if (size < 3 || data[0] != 'P' || data[1] != '6' || (data[2] != ' ' && data[2] != '\n'))
        throw EInvalidGraphic("Not a PPM file");
    size_t pos = 3;
    const int64_t width = ReadNumber(data, size, pos);
    const int64_t height = ReadNumber(data, size, pos);
    const int64_t maxValue = ReadNumber(data, size, pos);
    if (maxValue < 1 || maxValue > 65535) throw EInvalidGraphic("Bad PPM maximum value");
    CheckGraphicSize(width, height);
    const int64_t sampleBytes = maxValue > 255 ? 2 : 1;
    if (width * height * 3 * sampleBytes > static_cast<int64_t>(size - pos))
        throw EInvalidGraphic("Truncated PPM pixels");
    p.Width = static_cast<int32_t>(width);
    p.Height = static_cast<int32_t>(height);
    p.MaxValue = static_cast<uint32_t>(maxValue);
    p.PixelOffset = pos;
}

} // namespace

TGraphicSize ReadPPMHeader(const uint8_t* data, size_t size) {
    TPPMLayout p;
    ParsePPM(data, size, p);
    return {p.Width, p.Height};
}

void DecodePPM(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target) {
    TPPMLayout p;
    ParsePPM(data, size, p);
    if (TGraphicSize{p.Width, p.Height} != expected) throw EInvalidGraphic("The PPM's size differs");
    const uint8_t* in = data + p.PixelOffset;
    const uint32_t max = p.MaxValue;
    const bool wide = max > 255;
    const auto scale = [max](uint32_t v) -> uint8_t {
        if (v >= max) return 255;
        return static_cast<uint8_t>((v * 255 + max / 2) / max);
    };
    for (int32_t r = 0; r < p.Height; ++r) {
        uint8_t* out = target.Row0 + r * target.Stride;
        for (int32_t x = 0; x < p.Width; ++x, out += 3) {
            uint32_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                rgb[c] = wide ? (uint32_t(in[0]) << 8 | in[1]) : in[0];
                in += wide ? 2 : 1;
            }
            if (max == 255) {
                out[0] = static_cast<uint8_t>(rgb[2]), out[1] = static_cast<uint8_t>(rgb[1]);
                out[2] = static_cast<uint8_t>(rgb[0]);
            } else {
                out[0] = scale(rgb[2]), out[1] = scale(rgb[1]), out[2] = scale(rgb[0]);
            }
        }
    }
}

} // namespace korvane
