#pragma once
// An independent replay of the video buffering verifier of ISO/IEC 11172-2 and
// ISO/IEC 13818-2 (Annex C) over a video elementary stream. It knows nothing of
// the encoder's own model: it reads the stream's headers, cuts the stream into
// pictures, fills the buffer at the coded bit rate and removes each picture at
// its decoding time.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

struct TVbvCheckOptions {
    // Bit rate to replay with; 0 = the sequence header's (bit_rate_value x 400).
    double bitRate = 0;
    // Largest accepted |vbv_delay - replayed delay| in 90 kHz ticks.
    double delayTolerance = 2;
    // Zero bytes at the very end (before the sequence end code) carry nothing to
    // decode; leave them out of the last picture's size (they still arrive in the
    // buffer, and count there).
    bool excludeFinalStuffing = true;
};

struct TVbvPicture {
    int type = 0;                // 1 I, 2 P, 3 B
    int64_t startBit = 0;        // first bit of the picture with its leading headers
    int64_t endBit = 0;          // one past its last bit (trailing stuffing included)
    int64_t startCodeEndBit = 0; // one past the picture start code
    int vbvDelay = 0xFFFF;
    bool repeatFirstField = false, topFieldFirst = true, progressiveFrame = true;
    double duration = 0;        // display duration, seconds
    double decodeTime = 0;      // seconds from the first bit entering the buffer
    double occupancyBefore = 0; // bits just before removal
    double replayedDelay = -1;  // ticks, CBR only
    int64_t Bits() const { return endBit - startBit; }
};

struct TVbvReport {
    bool ok = false; // the stream could be parsed
    std::string error;
    bool mpeg2 = false;
    int64_t bitRateValue = 0; // 18 (+12) bit field
    double bitRate = 0;       // replayed, bit/s
    int64_t bufferBits = 0;
    double frameRate = 0;
    bool constantRate = false; // vbv_delay carried (not 0xFFFF)
    std::vector<TVbvPicture> pictures;
    int underflows = 0, overflows = 0, delayMismatches = 0;
    double maxDelayError = 0;
    std::vector<std::string> problems; // one line per finding
    bool Clean() const { return ok && underflows == 0 && overflows == 0 && delayMismatches == 0; }
};

TVbvReport CheckVbv(const std::vector<uint8_t>& stream, const TVbvCheckOptions& options = {});

// Largest number of bits in any run of consecutive pictures whose display
// durations add up to one second or less.
int64_t PeakBitsPerSecond(const TVbvReport& report);

} // namespace korvane::test
