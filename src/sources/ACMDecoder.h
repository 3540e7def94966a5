#pragma once
// Turns any audio the media libraries can decode into PCM sample frames addressed
// by a 64-bit index. PCM passes straight through; compressed data is decoded about
// one second of source at a time into a window that re-positions with a look-back
// when the reader jumps, so random and sequential reads give the same samples. Used
// by the WAVE source and by the AVI source for its audio stream.
#include "sources/WaveFormat.h"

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

// (blocks wanted, block size, destination, first block index) -> whole blocks delivered.
// The block size is the format's block alignment, or 1 for formats whose frames do
// not keep to it (MPEG audio, AC-3, AAC): those are pulled as bytes.
using TACMPullBlocks =
    std::function<int32_t(int32_t blocks, int32_t blockSize, void* destination, int64_t firstBlock)>;

class TACMDecoder {
public:
    // formatBlock: the whole "fmt " body (or an AVI audio "strf"), at least 16 bytes;
    // dataSize: bytes of source data. Raises EACMDecoderError
    // "The error occurred when ACM was initialized." for a format nothing decodes.
    // A compressed format is checked by decoding its first block through pull.
    TACMDecoder(const std::vector<uint8_t>& formatBlock, int64_t dataSize, TACMPullBlocks pull);
    ~TACMDecoder();
    TACMDecoder(const TACMDecoder&) = delete;
    TACMDecoder& operator=(const TACMDecoder&) = delete;

    const TWaveFormatEx& SourceFormat() const;
    // Always PCM (format tag 1), packed integer samples: PCM input keeps its own
    // 8/16/24/32 bits, floating point becomes 32-bit, compressed formats 16-bit.
    const TWaveFormatEx& OutputFormat() const;
    int64_t OutputSampleCount() const;
    bool IsPCM() const;

    // Decodes up to wanted sample frames from first into destination (limited to
    // destinationSize / output block alignment and to the end); returns delivered
    // frames and sets success (false only when something was wanted and nothing
    // came). Raises EACMDecoderError "An error occurred when audio is decoded.".
    int32_t Decode(void* destination, int32_t destinationSize, int32_t wanted, int64_t first, bool& success);

    // How often the window was re-positioned and decoded forward (for tests and
    // benchmarks: sequential reads should not re-position).
    struct TStats {
        int64_t Repositions = 0;
        int64_t Steps = 0;
    };
    TStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane
