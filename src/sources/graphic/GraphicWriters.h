#pragma once
// Writers of single still images, used by image-sequence outputs: 24-bit Windows
// bitmap, binary PPM, uncompressed TGA and baseline JPEG. Each builds the file in
// memory, writes it to a temporary file beside the target and renames it over the
// target, so a failed write leaves no partial picture. An output that is the same
// file as one of the inputs (same device and inode) is refused before anything is
// written.
#include "sources/DIB.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

// Raised when an output names one of the inputs.
class EGraphicOutputIsInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file bytes of each format.
std::vector<uint8_t> EncodeBitmap(const TDIB& image);
std::vector<uint8_t> EncodePPM(const TDIB& image);
std::vector<uint8_t> EncodeTGA(const TDIB& image);
// quality 0-100 (values outside are clamped); baseline, 4:2:0.
std::vector<uint8_t> EncodeJPEG(const TDIB& image, int32_t quality);

void WriteBitmapFile(const TDIB& image, const std::string& fileName,
                     const std::vector<std::string>& inputs = {});
void WritePPMFile(const TDIB& image, const std::string& fileName,
                  const std::vector<std::string>& inputs = {});
void WriteTGAFile(const TDIB& image, const std::string& fileName,
                  const std::vector<std::string>& inputs = {});
void WriteJPEGFile(const TDIB& image, const std::string& fileName, int32_t quality,
                   const std::vector<std::string>& inputs = {});

} // namespace korvane
