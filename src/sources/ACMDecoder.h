#pragma once
// Turns any audio the media libraries can decode into PCM sample frames addressed
// by a 64-bit index. PCM passes straight through; compressed data is decoded about
// one second of source at a time into a window that re-positions with a look-back
// when the reader jumps, so random and sequential reads give the same samples. Used
// by the WAVE source and by the AVI source for its audio stream.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace korvane {

class EACMDecoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The fixed fields of a wave format record.
struct TWaveFormatEx {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
};

// (blocks wanted, block size, destination, first block index) -> whole blocks delivered.
using TACMPullBlocks = std::function<int32_t(int32_t blocks, int32_t blockSize, void* destination,
                                             int64_t firstBlock)>;

class TACMDecoder {
public:
    // formatBlock: the whole "fmt " body (or an AVI audio "strf"), at least 16 bytes;
    // dataSize: bytes of source data. Raises EACMDecoderError
    // "The error occurred when ACM was initialized." for a format nothing decodes.
    TACMDecoder(const std::vector<uint8_t>& formatBlock, int64_t dataSize, TACMPullBlocks pull);
    ~TACMDecoder();
    TACMDecoder(const TACMDecoder&) = delete;
    TACMDecoder& operator=(const TACMDecoder&) = delete;

    const TWaveFormatEx& SourceFormat() const;
    // Always PCM (format tag 1), packed; 8-, 16-, 24- or 32-bit integer samples.
    const TWaveFormatEx& OutputFormat() const;
    int64_t OutputSampleCount() const;
    bool IsPCM() const;

    // Decodes up to wanted sample frames from first into destination (limited to
    // destinationSize / output block alignment and to the end); returns delivered
    // frames and sets success (false only when something was wanted and nothing
    // came). Raises EACMDecoderError "An error occurred when audio is decoded.".
    int32_t Decode(void* destination, int32_t destinationSize, int32_t wanted, int64_t first,
                   bool& success);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane
