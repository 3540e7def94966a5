#pragma once
// Still-image files of the "GRAPHIC" source: Windows bitmaps, binary PPM,
// uncompressed 24-bit TGA and JPEG. Each reader parses a whole file held in memory,
// checks every size and offset against the bytes it has, and writes 24-bit BGR rows
// through a signed stride, so the same code serves frame images and plug-in callers.
#include "sources/DIB.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

// A file that is not a picture we can read, or that does not match its series.
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The index kept by an opened series; every frame is read with the first one's format.
enum class TGraphicFormat : int32_t { Bitmap = 0, PPM = 1, TGA = 2, JPEG = 3 };

struct TGraphicSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TGraphicSize&) const = default;
};

// Where decoded rows go: row 0 is the top row; Stride is the signed distance
// between rows and must be at least Width * 3 bytes either way.
struct TGraphicTarget {
    uint8_t* Row0 = nullptr;
    int64_t Stride = 0;
};

// Files larger than this are refused before they are read.
constexpr int64_t kMaxGraphicFileSize = TDIB::MaxBytes + TDIB::MaxBytes / 2;

// Both sides 1 to TDIB::MaxSide and the 24-bit picture within TDIB::MaxBytes;
// raises EInvalidGraphic otherwise.
void CheckGraphicSize(int64_t width, int64_t height);

// Header checks: the picture's size, or EInvalidGraphic when the bytes are not
// (or not a supported kind of) that format. The JPEG check reads the markers up to
// the first scan; the others also check that the pixel data is all present.
TGraphicSize ReadBitmapHeader(const uint8_t* data, size_t size);
TGraphicSize ReadPPMHeader(const uint8_t* data, size_t size);
TGraphicSize ReadTGAHeader(const uint8_t* data, size_t size);
TGraphicSize ReadJPEGHeader(const uint8_t* data, size_t size);

// Decoders: the picture must have the expected size (EInvalidGraphic otherwise,
// "Cannot change the size of a JPEG image" for JPEG); rows go to target.
void DecodeBitmap(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target);
void DecodePPM(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target);
void DecodeTGA(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target);
void DecodeJPEG(const uint8_t* data, size_t size, TGraphicSize expected, const TGraphicTarget& target);

TGraphicSize ReadGraphicHeader(TGraphicFormat format, const uint8_t* data, size_t size);
void DecodeGraphic(TGraphicFormat format, const uint8_t* data, size_t size, TGraphicSize expected,
                   const TGraphicTarget& target);

struct TGraphicDetection {
    TGraphicFormat Format = TGraphicFormat::Bitmap;
    TGraphicSize Size;
};
// Tries bitmap, PPM, TGA and JPEG in this order; the first that accepts wins.
// Raises EInvalidGraphic when none does.
TGraphicDetection DetectGraphic(const uint8_t* data, size_t size);

// The whole file (at most kMaxGraphicFileSize bytes) into bytes, reusing its storage.
// Raises EInvalidGraphic when the file cannot be read.
void ReadGraphicFile(const std::string& fileName, std::vector<uint8_t>& bytes);

// Detects and decodes one file into a frame image (sized to the picture).
TGraphicFormat LoadGraphicFile(const std::string& fileName, TDIB& image);
// The same from bytes in memory.
TGraphicFormat LoadGraphic(const uint8_t* data, size_t size, TDIB& image);

} // namespace korvane
