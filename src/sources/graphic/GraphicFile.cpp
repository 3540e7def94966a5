/*
 * Routes each picture format to its header reader and its decoder. It finds a file's format by
 * trying the readers in turn, and it reads a whole regular file into memory. LoadGraphic joins
 * these steps: detection yields the format and size, the frame image is sized to them, and the
 * decoder then writes into the image's rows.
 */
#include "sources/graphic/GraphicFile.h"

#include "platform/PosixFile.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

void CheckGraphicSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1) throw EInvalidGraphic("The picture has no pixels");
    if (width > TDIB::MaxSide || height > TDIB::MaxSide) throw EInvalidGraphic("The picture is too large");
    // Rows are sized as a 24-bit image padded to 4 bytes: a width of 5 gives (15 + 3) & ~3 = 16
    // bytes.
    const int64_t rowBytes = (width * 3 + 3) & ~int64_t(3);
    if (rowBytes * height > TDIB::MaxBytes) throw EInvalidGraphic("The picture is too large");
}

TGraphicSize ReadGraphicHeader(TGraphicFormat format, const uint8_t* data, size_t size) {
    switch (format) {
    case TGraphicFormat::Bitmap:
        return ReadBitmapHeader(data, size);
    case TGraphicFormat::PPM:
        return ReadPPMHeader(data, size);
    case TGraphicFormat::TGA:
        return ReadTGAHeader(data, size);
    case TGraphicFormat::JPEG:
        return ReadJPEGHeader(data, size);
    }
    // Reached only for a format value outside the enumeration.
    throw EInvalidGraphic("Unknown picture format");
}

void DecodeGraphic(TGraphicFormat format, const uint8_t* data, size_t size, TGraphicSize expected,
                   const TGraphicTarget& target) {
    // The destination is checked once for every format. A null first row, a zero stride, or rows
    // closer than Width * 3 bytes in either direction are refused before any decoder runs.
    if (!target.Row0 || target.Stride == 0 || std::abs(target.Stride) < int64_t(expected.Width) * 3)
        throw EInvalidGraphic("Bad destination of a picture");
    switch (format) {
    case TGraphicFormat::Bitmap:
        return DecodeBitmap(data, size, expected, target);
    case TGraphicFormat::PPM:
        return DecodePPM(data, size, expected, target);
    case TGraphicFormat::TGA:
        return DecodeTGA(data, size, expected, target);
    case TGraphicFormat::JPEG:
        return DecodeJPEG(data, size, expected, target);
    }
    throw EInvalidGraphic("Unknown picture format");
}

TGraphicDetection DetectGraphic(const uint8_t* data, size_t size) {
    static constexpr TGraphicFormat kOrder[] = {TGraphicFormat::Bitmap, TGraphicFormat::PPM,
                                                TGraphicFormat::TGA, TGraphicFormat::JPEG};
    for (const TGraphicFormat format : kOrder) {
        // Only EInvalidGraphic counts as a rejected format; any other exception leaves the search.
        try {
            return {format, ReadGraphicHeader(format, data, size)};
        } catch (const EInvalidGraphic&) {
            // not this format: try the next one
        }
    }
    throw EInvalidGraphic("Unknown picture format");
}

void ReadGraphicFile(const std::string& fileName, std::vector<uint8_t>& bytes) {
    // A pipe would block the open and a device has no size: only regular files.
    if (!platform::RegularFileExists(fileName))
        throw EInvalidGraphic("File " + fileName + " can not be opened.");
    const int fd = platform::OpenFile(fileName, platform::OpenRequest{});
    if (fd < 0) throw EInvalidGraphic("File " + fileName + " can not be opened.");
    // Closes the descriptor on every way out of this function, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { platform::CloseFile(fd); }
    } closer{fd};
    const int64_t size = platform::FileSize(fd);
    if (size < 0) throw EInvalidGraphic("File " + fileName + " can not be read.");
    if (size > kMaxGraphicFileSize) throw EInvalidGraphic("File " + fileName + " is too large.");
    bytes.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        // Each call reads at most 2^30 bytes because the read count is a 32-bit value. A zero or
        // failed read ends the loop early.
        const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
        const int32_t n = platform::ReadFully(fd, bytes.data() + done, chunk);
        if (n <= 0) break;
        done += n;
    }
    // A file that shrank while it was read keeps what was there.
    bytes.resize(static_cast<size_t>(done));
}

TGraphicFormat LoadGraphic(const uint8_t* data, size_t size, TDIB& image) {
    const TGraphicDetection found = DetectGraphic(data, size);
    // Sizes the image to the detected picture before decoding into its rows.
    image.SetSize(found.Size.Width, found.Size.Height);
    DecodeGraphic(found.Format, data, size, found.Size, {image.Row0(), image.Stride()});
    return found.Format;
}

TGraphicFormat LoadGraphicFile(const std::string& fileName, TDIB& image) {
    std::vector<uint8_t> bytes;
    ReadGraphicFile(fileName, bytes);
    return LoadGraphic(bytes.data(), bytes.size(), image);
}

} // namespace korvane
