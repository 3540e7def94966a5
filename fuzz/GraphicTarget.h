#pragma once
// The fuzz body for the still-image readers, shared by the four fuzz programs and
// the corpus test. Whatever a header check accepts must decode (JPEG scans may
// still fail), and what decodes must survive our writer and reader unchanged
// (JPEG: at the same size). A crash, a sanitizer report or an abort is a finding.
#include "sources/graphic/GraphicFile.h"
#include "sources/graphic/GraphicWriters.h"

#include <cstdlib>
#include <cstring>

namespace korvane::fuzz {

// Pictures above this many pixels are only checked, not decoded, to keep the
// fuzzer's memory small.
constexpr int64_t kMaxFuzzPixels = int64_t(1) << 22;

inline bool SamePixels(const TDIB& a, const TDIB& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t r = 0; r < a.Height(); ++r)
        if (std::memcmp(a.ScanLine(r), b.ScanLine(r), size_t(a.Width()) * 3) != 0) return false;
    return true;
}

// Returns whether the input decoded.
inline bool RunGraphicInput(TGraphicFormat format, const uint8_t* data, size_t size) {
    TGraphicSize found;
    try {
        found = ReadGraphicHeader(format, data, size);
    } catch (const EInvalidGraphic&) {
        return false;
    }
    if (found.Width < 1 || found.Height < 1 || found.Width > TDIB::MaxSide || found.Height > TDIB::MaxSide)
        std::abort(); // the header check lets no such size through
    if (int64_t(found.Width) * found.Height > kMaxFuzzPixels) return false;
    TDIB image(found.Width, found.Height);
    try {
        DecodeGraphic(format, data, size, found, {image.Row0(), image.Stride()});
    } catch (const EInvalidGraphic&) {
        if (format != TGraphicFormat::JPEG) std::abort(); // the header check covered the pixel data
        return false;
    }
    // The same picture through the content detection every source open uses.
    TDIB detected;
    try {
        LoadGraphic(data, size, detected);
    } catch (const EInvalidGraphic&) {
        std::abort();
    }
    if (!SamePixels(detected, image)) std::abort();
    // Our writers' files read back: exactly for the lossless formats.
    const auto written = format == TGraphicFormat::Bitmap ? EncodeBitmap(image)
                         : format == TGraphicFormat::PPM  ? EncodePPM(image)
                         : format == TGraphicFormat::TGA  ? EncodeTGA(image)
                                                          : EncodeJPEG(image, 75);
    TDIB again;
    try {
        if (LoadGraphic(written.data(), written.size(), again) != format) std::abort();
    } catch (const EInvalidGraphic&) {
        std::abort();
    }
    if (format == TGraphicFormat::JPEG ? (again.Width() != image.Width() || again.Height() != image.Height())
                                       : !SamePixels(again, image))
        std::abort();
    return true;
}

} // namespace korvane::fuzz
