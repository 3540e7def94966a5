/*
 * Turns a TDIB into the bytes of a 24-bit bitmap, a binary PPM or an uncompressed TGA, each built
 * whole in memory. The Write functions check the output against the inputs, then encode, then pass
 * the bytes to WriteFileReplacing. Rows come from ScanLine, row 0 being the top, three bytes per
 * pixel in blue, green, red order.
 */
#include "sources/graphic/GraphicWriters.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "platform/PosixFile.h"
#include "sources/graphic/GraphicFile.h"
#include "streams/FileReplacing.h"

#include <cstring>

namespace korvane {
namespace {

// Each Encode function here refuses an empty picture through this before building anything.
void CheckWritable(const TDIB& image) {
    if (image.Empty()) throw EInvalidGraphic("The picture has no pixels");
}

// An empty inputs list lets any name pass.
void CheckNotInput(const std::string& fileName, const std::vector<std::string>& inputs) {
    for (const auto& input : inputs)
        if (platform::SameFile(input, fileName))
            throw EGraphicOutputIsInput(Format("The output file %s is the input file %s.", fileName, input));
}

} // namespace

std::vector<uint8_t> EncodeBitmap(const TDIB& image) {
    CheckWritable(image);
    // The frame image's buffer is already a bottom-up bitmap with 4-byte rows.
    const uint32_t pixelBytes = static_cast<uint32_t>(image.ImageSize());
    // A 14-byte file header plus a 40-byte info header puts the pixels at byte 54, so the file
    // size field is 54 plus pixelBytes.
    const uint32_t offset = 14 + 40;
    std::vector<uint8_t> out;
    out.reserve(offset + size_t(pixelBytes));
    out.push_back('B');
    out.push_back('M');
    AppendLE<uint32_t>(out, offset + pixelBytes);
    AppendLE<uint32_t>(out, 0);
    AppendLE<uint32_t>(out, offset);
    AppendLE<uint32_t>(out, 40);
    AppendLE<int32_t>(out, image.Width());
    AppendLE<int32_t>(out, image.Height());
    AppendLE<uint16_t>(out, 1);  // planes
    AppendLE<uint16_t>(out, 24); // bits per pixel
    AppendLE<uint32_t>(out, 0);  // BI_RGB
    AppendLE<uint32_t>(out, pixelBytes);
    AppendLE<int32_t>(out, 2835); // 72 dots per inch
    AppendLE<int32_t>(out, 2835);
    AppendLE<uint32_t>(out, 0);
    AppendLE<uint32_t>(out, 0);
    // Row padding goes out as zeros, whatever the buffer holds there.
    const int64_t used = int64_t(image.Width()) * 3;
    // Bitmaps store the bottom row first, so the last scan line goes out first; a width of 5 gives
    // used = 15, and with 16-byte rows one zero byte follows.
    for (int32_t r = image.Height() - 1; r >= 0; --r) {
        const uint8_t* row = image.ScanLine(r);
        out.insert(out.end(), row, row + used);
        out.insert(out.end(), static_cast<size_t>(image.RowBytes() - used), uint8_t(0));
    }
    return out;
}

// PPM rows go out top first with no padding, and each pixel is reordered from blue, green, red to
// red, green, blue.
std::vector<uint8_t> EncodePPM(const TDIB& image) {
    CheckWritable(image);
    const std::string header =
        "P6\n" + std::to_string(image.Width()) + " " + std::to_string(image.Height()) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    const size_t start = out.size();
    out.resize(start + size_t(image.Width()) * 3 * size_t(image.Height()));
    uint8_t* o = out.data() + start;
    for (int32_t r = 0; r < image.Height(); ++r) {
        const uint8_t* in = image.ScanLine(r);
        for (int32_t x = 0; x < image.Width(); ++x, in += 3, o += 3)
            o[0] = in[2], o[1] = in[1], o[2] = in[0];
    }
    return out;
}

std::vector<uint8_t> EncodeTGA(const TDIB& image) {
    CheckWritable(image);
    // The header holds each side in 16 bits, so 65536 or more cannot be written.
    if (image.Width() > 0xFFFF || image.Height() > 0xFFFF)
        throw EInvalidGraphic("The picture is too large for TGA");
    // All 18 header bytes start at zero: no image ID, no colour map and an origin of 0, 0.
    std::vector<uint8_t> out(18, 0);
    out[2] = 2; // uncompressed true colour
    PutLE<uint16_t>(out.data() + 12, static_cast<uint16_t>(image.Width()));
    PutLE<uint16_t>(out.data() + 14, static_cast<uint16_t>(image.Height()));
    out[16] = 24;
    out[17] = 0; // bottom row first, left to right
    const size_t rowBytes = size_t(image.Width()) * 3;
    out.reserve(out.size() + rowBytes * size_t(image.Height()));
    // TGA rows have no padding and keep the blue, green, red order, so each row is copied as it
    // stands, bottom row first to match the descriptor.
    for (int32_t r = image.Height() - 1; r >= 0; --r) {
        const uint8_t* row = image.ScanLine(r);
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// The check runs before encoding, so a refused output costs no encoding work.
void WriteBitmapFile(const TDIB& image, const std::string& fileName, const std::vector<std::string>& inputs) {
    CheckNotInput(fileName, inputs);
    WriteFileReplacing(fileName, EncodeBitmap(image));
}
void WritePPMFile(const TDIB& image, const std::string& fileName, const std::vector<std::string>& inputs) {
    CheckNotInput(fileName, inputs);
    WriteFileReplacing(fileName, EncodePPM(image));
}
void WriteTGAFile(const TDIB& image, const std::string& fileName, const std::vector<std::string>& inputs) {
    CheckNotInput(fileName, inputs);
    WriteFileReplacing(fileName, EncodeTGA(image));
}
void WriteJPEGFile(const TDIB& image, const std::string& fileName, int32_t quality,
                   const std::vector<std::string>& inputs) {
    CheckNotInput(fileName, inputs);
    WriteFileReplacing(fileName, EncodeJPEG(image, quality));
}

} // namespace korvane
