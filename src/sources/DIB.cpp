/*
 * Owns the bottom-up 24-bit pixel buffer. SetSize validates the size and reallocates a zeroed
 * buffer, ScanLine maps a top-down row index to its bottom-up offset, and Clear blacks out the
 * pixels.
 */
#include "sources/DIB.h"

#include "base/Format.h"

#include <cstring>
#include <stdexcept>

namespace korvane {

void TDIB::SetSize(int32_t width, int32_t height, int32_t bitCount) {
    if (bitCount != 24) throw std::invalid_argument("Only 24-bit images are supported");
    if (width <= 0 || height <= 0) {
        width_ = height_ = rowBytes_ = 0;
        bits_.clear();
        return;
    }
    if (width == width_ && height == height_) return;
    // Width 5 gives 15 bytes, rounded up to 16.
    const int64_t rowBytes = (int64_t(width) * 3 + 3) & ~int64_t(3);
    if (width > MaxSide || height > MaxSide || rowBytes * height > MaxBytes)
        throw std::length_error(Format("Image size %dx%d is too large", width, height));
    width_ = width;
    height_ = height;
    rowBytes_ = static_cast<int32_t>(rowBytes);
    // Any resize zero-fills the buffer, so earlier pixels are lost.
    bits_.assign(static_cast<size_t>(rowBytes * height), 0);
}

uint8_t* TDIB::ScanLine(int32_t row) {
    if (row < 0 || row >= height_)
        throw std::out_of_range(Format("Index of scan line is out of range(%d)", row));
    // With a height of 4, row 0 lies at 3 * rowBytes, the last row in memory.
    return bits_.data() + int64_t(height_ - 1 - row) * rowBytes_;
}

const uint8_t* TDIB::ScanLine(int32_t row) const {
    return const_cast<TDIB*>(this)->ScanLine(row);
}

void TDIB::Clear() {
    if (!bits_.empty()) std::memset(bits_.data(), 0, bits_.size());
}

} // namespace korvane
