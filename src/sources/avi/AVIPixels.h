#pragma once
// Uncompressed AVI pictures to the 24-bit frame: bitmaps of 1 to 32 bits with
// palettes and bit fields (bottom-up or top-down), packed YUY2/UYVY and planar
// I420/YV12, and our own YUV-to-RGB conversion with its colour spaces and the
// optional 4:1:1 chroma interpolation used for DV.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// 16.16 fixed-point tables of one colour space.
struct TYUVToRGBTables {
    int32_t Y[256];
    int32_t RV[256], GU[256], GV[256], BU[256];
};
// 0: full range; 1: studio-range BT.601 (offset 16); 2: analog YUV. Others act as 0.
const TYUVToRGBTables& YUVToRGBTables(int32_t colourSpace);

// One row of packed 4:2:2 (Y0 U Y1 V for YUY2; uyvy = true for U Y0 V Y1) to BGR.
// With interpolate411 every group of four pixels blends its chroma towards the
// next group's (the last group of the row keeps its own).
void ConvertPacked422Row(const uint8_t* src, int32_t width, uint8_t* bgr, const TYUVToRGBTables& t, bool uyvy,
                         bool interpolate411);
// One row of planar YUV whose chroma is subsampled horizontally by chromaShift
// (1: 4:2:0/4:2:2 rows, 2: 4:1:1 rows); chroma samples are repeated.
void ConvertPlanarRow(const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                      int32_t chromaShift, uint8_t* bgr, const TYUVToRGBTables& t);

enum : uint32_t { BI_RGB = 0, BI_BITFIELDS = 3 };

// A picture format our own code decodes.
struct TAVIPictureFormat {
    int32_t Width = 0, Height = 0; // height as a positive number
    bool BottomUp = true;
    uint32_t Compression = 0;
    int32_t BitCount = 0;
    uint32_t Masks[3] = {};       // red, green, blue (16- and 32-bit)
    std::vector<uint8_t> Palette; // B, G, R, 0 per entry, at most 2^BitCount entries
    int64_t RowBytes = 0;         // of the stored picture (first plane for planar ones)
    int64_t NeededBytes = 0;      // bytes of one whole picture

    bool IsPacked422() const;
    bool IsPlanar420() const;
};

// Width, height and orientation of a "strf" bitmap header (at least 40 bytes).
bool ReadBitmapSize(const std::vector<uint8_t>& strf, int32_t& width, int32_t& height, bool& bottomUp);
// Whether the compression code (with its bit count) is one our own code decodes.
bool IsOwnPictureFormat(uint32_t compression, int32_t bitCount);
// Parses the "strf" of an own format; false with a reason when it cannot be used
// (zero bit-field masks, unknown depth, sizes beyond the frame cap).
bool ParsePictureFormat(const std::vector<uint8_t>& strf, TAVIPictureFormat& f, std::string& why);
// Converts a stored picture of at least f.NeededBytes bytes into a 24-bit image
// given by the address of its row 0 and its signed stride.
void ConvertPicture(const TAVIPictureFormat& f, const uint8_t* data, uint8_t* row0, int64_t stride);

} // namespace korvane
