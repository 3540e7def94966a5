#pragma once
// RIFF WAVE scanner and PCM byte reader over a 64-bit stream: finds the format
// and data chunks and reads bytes of the data chunk by offset.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvane {

class EWaveFileError : public std::runtime_error {
public:
    // The message users see is always "Illegal WAVE file"; detail says why.
    explicit EWaveFileError(std::string detail = {})
        : std::runtime_error("Illegal WAVE file"), Detail(std::move(detail)) {}
    std::string Detail;
};

enum : uint16_t { WAVE_FORMAT_PCM = 1, WAVE_FORMAT_EXTENSIBLE = 0xFFFE };

// The fixed part of a "fmt " chunk.
struct TWaveFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    // The tag, or for WAVE_FORMAT_EXTENSIBLE the first word of its sub-format.
    uint16_t SubFormatTag = 0;
};

class TWaveFileReader {
public:
    // Scans a stream it does not own.
    explicit TWaveFileReader(TLargeStream* stream);
    // Opens the file read-only (others may read it) and owns the stream.
    explicit TWaveFileReader(const std::string& fileName);

    const TWaveFormat& Format() const { return wave_; }
    int64_t DataSize() const { return dataSize_; }
    // Sample frames of PCM data: data size / block alignment.
    int64_t SampleFrames() const { return dataSize_ / wave_.BlockAlign; }

    // Reads up to count bytes of the data chunk from offset start; never outside it.
    int32_t ReadBytes(void* destination, int32_t count, int64_t start);

private:
    void Scan();

    std::unique_ptr<TLargeStream> owned_;
    TLargeStream* stream_;
    TWaveFormat wave_;
    int64_t dataStart_ = 0;
    int64_t dataSize_ = 0;
    int64_t position_ = -1;
};

} // namespace korvane
