#pragma once
// RIFF WAVE scanner and byte reader over a 64-bit stream: finds the format and
// data chunks and reads bytes of the data chunk by offset. Chunk sizes are unsigned
// 32-bit and summed in 64 bits, so files of 2-4 GiB read whole; a data chunk cut
// short by the end of the file gives what the file holds.
#include "sources/WaveFormat.h"
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EWaveFileError : public std::runtime_error {
public:
    // The message users see is always "Illegal WAVE file"; detail says why.
    explicit EWaveFileError(std::string detail = {})
        : std::runtime_error("Illegal WAVE file"), Detail(std::move(detail)) {}
    std::string Detail;
};

class TWaveFileReader {
public:
    // Scans a stream it does not own.
    explicit TWaveFileReader(TLargeStream* stream);
    // Opens the file read-only (others may read it) and owns the stream.
    explicit TWaveFileReader(const std::string& fileName);

    const TWaveFormat& Format() const { return wave_; }
    // The whole "fmt " body (16 bytes to 64 KiB), codec extra bytes included.
    const std::vector<uint8_t>& FormatBlock() const { return formatBlock_; }
    int64_t DataSize() const { return dataSize_; }
    // Sample frames of PCM data: data size / block alignment.
    int64_t SampleFrames() const { return dataSize_ / wave_.BlockAlign; }

    // Reads up to count bytes of the data chunk from offset start; never outside it.
    int32_t ReadBytes(void* destination, int32_t count, int64_t start);
    // Reads whole blocks of blockSize bytes from block firstBlock of the data chunk;
    // returns the whole blocks read (the decoder's pull).
    int32_t ReadBlocks(void* destination, int32_t blocks, int32_t blockSize, int64_t firstBlock);

private:
    void Scan();

    std::unique_ptr<TLargeStream> owned_;
    TLargeStream* stream_;
    TWaveFormat wave_;
    std::vector<uint8_t> formatBlock_;
    int64_t dataStart_ = 0;
    int64_t dataSize_ = 0;
    int64_t position_ = -1;
};

} // namespace korvane
