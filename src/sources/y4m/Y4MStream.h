#pragma once
// YUV4MPEG2 streams (8-bit planar 4:2:0 and 4:2:2): the header, sequential frame
// reading from a file or a pipe, and an index of frame positions for random
// access to regular files. Used by the "Y4M" source and by kvenc.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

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

// The longest header or FRAME line accepted.
constexpr size_t kY4MLineLimit = 4096;

// Parses a stream header line (without its newline). Raises EY4MError.
TY4MHeader ParseY4MHeader(const std::string& line);

class TY4MReader {
public:
    // file is not owned (may be stdin). Raises EY4MError for a bad header.
    explicit TY4MReader(std::FILE* file);
    const TY4MHeader& Header() const { return header_; }
    // Reads the next frame (Y, Cb, Cr planes, tightly packed); false at a clean
    // end of the stream. Raises EY4MError for a damaged or truncated frame.
    bool ReadFrame(std::vector<uint8_t>& planes);
    // Skips the next frame's marker line and leaves the file at its planes; false
    // at a clean end. Raises EY4MError for a damaged marker.
    bool SkipFrameLine();
    int64_t FramesRead() const { return frames_; }

private:
    std::string ReadLine(size_t limit, bool& eof);
    std::FILE* file_;
    TY4MHeader header_;
    int64_t frames_ = 0;
};

// A YUV4MPEG2 file opened for random access: the header and the offset of every
// frame's planes, found once on opening. Pipes and other files that cannot seek
// are refused. A damaged or cut tail ends the frame list (the frames before it
// stay readable).
class TY4MFile {
public:
    // Raises EY4MError. maxFrames caps the index (a broken file cannot make it grow
    // without bound).
    explicit TY4MFile(const std::string& fileName, int64_t maxFrames = int64_t{1} << 24);
    ~TY4MFile();
    TY4MFile(const TY4MFile&) = delete;
    TY4MFile& operator=(const TY4MFile&) = delete;

    const TY4MHeader& Header() const { return header_; }
    int64_t FrameCount() const { return static_cast<int64_t>(offsets_.size()); }
    // True when the frame list ended at a damaged marker or inside a frame.
    bool Damaged() const { return damaged_; }
    // The planes of frame index (Y, Cb, Cr, tightly packed). Raises EY4MError.
    void ReadPlanes(int64_t index, std::vector<uint8_t>& planes);
    // The planes of frame index into three planes of the caller with their strides.
    void ReadPlanes(int64_t index, uint8_t* const planes[3], const int32_t strides[3]);
    // Frame index as a 24-bit BGR picture given by its row 0 and signed stride
    // (studio-range BT.601, chroma repeated).
    void ReadBGR(int64_t index, uint8_t* row0, int64_t stride);

private:
    std::FILE* file_ = nullptr;
    TY4MHeader header_;
    std::vector<int64_t> offsets_;
    std::vector<uint8_t> planes_;
    bool damaged_ = false;
};

// Converts one frame's planes to a 24-bit BGR picture (studio-range BT.601).
void Y4MPlanesToBGR(const TY4MHeader& header, const uint8_t* planes, uint8_t* row0, int64_t stride);

} // namespace korvane
