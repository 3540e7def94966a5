#pragma once
// A reader of YUV4MPEG2 streams (4:2:0 and 4:2:2 planar, 8 bits).
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::kvenc {

class EY4MError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TY4MHeader {
    int32_t Width = 0, Height = 0;
    int32_t RateNum = 0, RateDen = 0;     // 0: not given
    int32_t AspectNum = 0, AspectDen = 0; // pixel aspect; 0: not given
    char Interlace = 'p';                 // p, t, b or m
    int32_t Chroma = 1;                   // 1 = 4:2:0, 2 = 4:2:2
    int32_t ChromaWidth() const { return (Width + 1) / 2; }
    int32_t ChromaHeight() const { return Chroma == 1 ? (Height + 1) / 2 : Height; }
    size_t FrameBytes() const {
        return static_cast<size_t>(Width) * Height + 2 * static_cast<size_t>(ChromaWidth()) * ChromaHeight();
    }
};

class TY4MReader {
public:
    // file is not owned (may be stdin). Raises EY4MError for a bad header.
    explicit TY4MReader(std::FILE* file);
    const TY4MHeader& Header() const { return header_; }
    // Reads the next frame (Y, Cb, Cr planes, tightly packed); false at a clean
    // end of the stream. Raises EY4MError for a damaged or truncated frame.
    bool ReadFrame(std::vector<uint8_t>& planes);

private:
    std::string ReadLine(size_t limit, bool& eof);
    std::FILE* file_;
    TY4MHeader header_;
    int64_t frames_ = 0;
};

} // namespace korvane::kvenc
