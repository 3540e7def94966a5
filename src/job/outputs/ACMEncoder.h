#pragma once
// The audio side of AVI and WAVE outputs: 16-bit PCM from the pipeline to a
// destination wave format, either PCM as it comes or compressed by a libavcodec
// encoder standing in for an installed audio codec (MPEG Layer III through LAME).
#include "sources/VideoReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EACMEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum : uint16_t { WaveFormatTag_PCM = 0x0001, WaveFormatTag_MPEGLayer3 = 0x0055 };

// A wave format record (the 16 or 18 bytes of the common part, then its extra bytes).
struct TWaveFormatRecord {
    uint16_t FormatTag = WaveFormatTag_PCM;
    uint16_t Channels = 2;
    uint32_t SamplesPerSec = 44100;
    uint32_t AvgBytesPerSec = 176400;
    uint16_t BlockAlign = 4;
    uint16_t BitsPerSample = 16;
    std::vector<uint8_t> Extra;

    // The record as stored in a job and in a "fmt " chunk: 18 bytes plus the extra ones.
    std::vector<uint8_t> Bytes() const;
};

// Reads a record from a job's block; raises EACMEncoderError "Could not open this
// ACM Codec..." for a short or inconsistent record or a format this build cannot
// write (PCM 8/16-bit, MPEG Layer III; 1 or 2 channels; 8000 to 192000 Hz).
TWaveFormatRecord ParseWaveFormatRecord(const std::vector<uint8_t>& bytes);
// A record from a short text: "pcm", "pcm:RATE:CHANNELS:BITS", "mp3:KBITS[:RATE:CHANNELS]".
bool WaveFormatFromText(const std::string& text, TWaveFormatRecord& format, std::string& problem);
// Whether this build has an encoder for the tag.
bool AudioCodecAvailable(uint16_t formatTag);

class TACMEncoder {
public:
    // data/size of encoded audio and the number of sample frames it covers.
    using TOutput = std::function<void(const uint8_t* data, int32_t size, int64_t samples)>;

    TACMEncoder(const TPCMFormat& source, const TWaveFormatRecord& destination);
    ~TACMEncoder();
    TACMEncoder(const TACMEncoder&) = delete;
    TACMEncoder& operator=(const TACMEncoder&) = delete;

    const TWaveFormatRecord& Destination() const { return destination_; }
    bool IsPCM() const { return destination_.FormatTag == WaveFormatTag_PCM; }
    // The libavcodec context (null for PCM): the AVI writer takes its parameters.
    const void* CodecContext() const;

    // count sample frames of the source format (16-bit PCM, converted to the
    // destination's rate, channels and sample size on the way).
    void Write(const uint8_t* samples, int32_t count, const TOutput& output);
    // Encodes what is left and flushes the codec.
    void Finish(const TOutput& output);

private:
    void Convert(const uint8_t* samples, int32_t count, const TOutput& output);
    void Staged(const uint8_t* samples, int32_t count, const TOutput& output);
    void EncodeFrame(const int16_t* samples, int32_t count, const TOutput& output);
    void Drain(const TOutput& output);

    struct TState;
    std::unique_ptr<TState> state_;
    TPCMFormat source_;
    TWaveFormatRecord destination_;
    TPCMFormat stage_; // what the codec takes (the destination itself for PCM)
    std::vector<uint8_t> converted_;
    std::vector<int16_t> pending_; // interleaved samples not yet a whole codec frame
    int64_t samplesIn_ = 0;
};

} // namespace korvane
