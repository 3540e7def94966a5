#pragma once
// The 24-bit frame image exchanged by sources, filters, caches and image writers:
// blue, green, red bytes; rows padded to 4 bytes; row 0 is the top row. The buffer
// is laid out bottom-up, so the signed stride from one row to the next is negative:
// step between rows only through ScanLine or Stride, never assume a sign.
#include <cstdint>
#include <vector>

namespace korvane {

class TDIB {
public:
    TDIB() = default;
    TDIB(int32_t width, int32_t height) { SetSize(width, height); }

    // A no-op when unchanged; a width or height of 0 or less empties the image.
    // Sizes whose buffer would pass the cap raise std::length_error.
    void SetSize(int32_t width, int32_t height, int32_t bitCount = 24);
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t BitCount() const { return 24; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // Bytes of one row: width * 3 rounded up to a multiple of 4.
    int32_t RowBytes() const { return rowBytes_; }
    // Signed distance in bytes from row i to row i + 1 (negative here).
    int32_t Stride() const { return -rowBytes_; }

    // Raises std::out_of_range "Index of scan line is out of range(%d)".
    uint8_t* ScanLine(int32_t row);
    const uint8_t* ScanLine(int32_t row) const;
    // Row 0 without a range check (nullptr when empty).
    uint8_t* Row0() { return Empty() ? nullptr : bits_.data() + int64_t(height_ - 1) * rowBytes_; }
    const uint8_t* Row0() const {
        return Empty() ? nullptr : bits_.data() + int64_t(height_ - 1) * rowBytes_;
    }
    // The whole buffer, bottom row first.
    uint8_t* Bits() { return bits_.data(); }
    const uint8_t* Bits() const { return bits_.data(); }
    int64_t ImageSize() const { return static_cast<int64_t>(bits_.size()); }

    void Assign(const TDIB& other) { *this = other; }
    void Clear(); // black

    // The largest picture any source may deliver (both sides and the buffer).
    static constexpr int32_t MaxSide = 32768;
    static constexpr int64_t MaxBytes = int64_t(1) << 30;

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t rowBytes_ = 0;
    std::vector<uint8_t> bits_;
};

} // namespace korvane
