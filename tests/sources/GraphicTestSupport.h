#pragma once
// Helpers of the still-image tests: reading through the "GRAPHIC" source's own
// function table, packed pictures for comparisons, and JPEG files made with
// libjpeg where ffmpeg cannot make them (greyscale, progressive, CMYK).
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"
#include "sources/ZRAPI.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace korvane::test {

// A picture as ffmpeg's bgr24 rawvideo holds it: top row first, no padding.
struct TPacked {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Bytes;
};

inline TPacked Pack(const TDIB& image) {
    TPacked p{image.Width(), image.Height(), {}};
    for (int32_t r = 0; r < image.Height(); ++r) {
        const uint8_t* row = image.ScanLine(r);
        p.Bytes.insert(p.Bytes.end(), row, row + int64_t(image.Width()) * 3);
    }
    return p;
}

inline void Unpack(const TPacked& p, TDIB& image) {
    image.SetSize(p.Width, p.Height);
    for (int32_t r = 0; r < p.Height; ++r)
        std::memcpy(image.ScanLine(r), p.Bytes.data() + int64_t(r) * p.Width * 3, size_t(p.Width) * 3);
}

inline int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = a.size() == b.size() ? 0 : 256;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// One opened file of the source, reached only through its function table.
class TGraphicHandle {
public:
    explicit TGraphicHandle(const std::string& fileName) {
        table_.Size = sizeof table_;
        if (ZRGraphicPluginClass().GetPluginFunc(&table_) != ZR_OK) return;
        if (table_.OpenFile(fileName.c_str(), &handle_) != ZR_OK) handle_ = nullptr;
        if (!handle_) return;
        info_.Size = sizeof info_;
        if (table_.GetStreamInfo(handle_, ZR_STREAMTYPE_VIDEO, &info_) != ZR_OK) info_ = {};
    }
    ~TGraphicHandle() {
        if (handle_) table_.CloseFile(handle_);
    }
    TGraphicHandle(const TGraphicHandle&) = delete;
    TGraphicHandle& operator=(const TGraphicHandle&) = delete;

    bool Opened() const { return handle_ != nullptr; }
    TZRHandle Handle() const { return handle_; }
    const TZRFunctionTable& Table() const { return table_; }
    const TZRVideoInfoRecord& Info() const { return info_; }
    int64_t FrameCount() const { return ZRJoin64(info_.FrameCountLow, info_.FrameCountHigh); }

    // Reads a frame into image (sized from the stream information); the status.
    int32_t Read(int64_t frame, TDIB& image) const {
        image.SetSize(info_.Width, info_.Height);
        TZRVideoReadRequest request{};
        request.Size = sizeof request;
        ZRSplit64(frame, request.FrameLow, request.FrameHigh);
        request.Destination = image.Row0();
        request.Stride = image.Stride();
        return table_.ReadData(handle_, ZR_STREAMTYPE_VIDEO, &request);
    }
    // Frame 0 packed; empty when the file does not open or read.
    TPacked ReadPacked(int64_t frame = 0) const {
        TDIB image;
        if (!handle_ || Read(frame, image) != ZR_OK) return {};
        return Pack(image);
    }

private:
    TZRFunctionTable table_{};
    TZRHandle handle_ = nullptr;
    TZRVideoInfoRecord info_{};
};

// Writes a JPEG with libjpeg. pixels holds components bytes per pixel, top row
// first, in the order of inSpace (JCS_GRAYSCALE, JCS_EXT_BGR or JCS_CMYK).
inline std::vector<uint8_t> MakeLibjpegFile(int32_t width, int32_t height, const std::vector<uint8_t>& pixels,
                                            int components, J_COLOR_SPACE inSpace, bool progressive,
                                            bool adobeYCCK = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = inSpace;
    jpeg_set_defaults(&cinfo);
    if (adobeYCCK) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row =
            const_cast<JSAMPROW>(pixels.data() + int64_t(cinfo.next_scanline) * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Smooth content with some detail, no hard colour edges: JPEG comparisons stay
// meaningful whatever the chroma layout.
inline std::vector<uint8_t> TestPattern(int32_t width, int32_t height, int components, uint32_t seed) {
    std::vector<uint8_t> p(size_t(width) * height * components);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) {
                const double v = 128 +
                                 70 * std::sin(0.21 * x + 0.9 * c + seed) * std::cos(0.17 * y + 0.5 * c) +
                                 40.0 * (x - width / 2) / width;
                p[(size_t(y) * width + x) * components + c] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
    return p;
}

} // namespace korvane::test
