#pragma once
// Linear PCM for DVD-Video: a WAVE file in, 16-bit big-endian samples out, cut
// into audio frames of 1/600 s with their time stamps; each private-stream-1
// packet carries the DVD LPCM header (frame count, first-frame pointer, format).
#include "system/MPEGPacketizer.h"

#include <cstddef>
#include <cstdint>

namespace korvane {

// What the RIFF header of a WAVE file says about its PCM data.
struct TLPCMWaveHeader {
    uint16_t FormatTag = 0; // the tag, or the sub-format tag of an extensible header
    uint16_t Channels = 0;
    uint32_t SampleRate = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    int64_t DataSize = -1; // bytes of the data chunk; -1 = up to the end of the file
};

// Parses a WAVE header from the first bytes of a file. Returns the number of
// bytes before the sample data, 0 when more bytes are needed (never when final),
// and raises "Illegal sample format" for a malformed header or one larger than
// 1 MiB. The packetizer then refuses formats other than 16-bit PCM.
size_t ParseLPCMWaveHeader(const uint8_t* data, size_t size, bool final, TLPCMWaveHeader& header);

// The 44-byte header of a WAVE stream of 16-bit PCM whose length is not known yet
// (sizes all ones), for writers that stream samples into an LPCM input.
constexpr size_t kStreamedWaveHeaderBytes = 44;
void PutStreamedWaveHeader(uint8_t* out, uint32_t sampleRate, uint16_t channels);

class TMPEGPacketizerStream_LPCM : public TMPEGPacketizerStream {
public:
    TMPEGPacketizerStream_LPCM(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source,
                               uint8_t streamId, uint8_t subStreamId);
    void Reset() override;
    void AnalyseStream(TLargeStream& input) override;
    void ParseChunk(bool final) override;
    // Frame count, first-frame pointer, frame number, format and dynamic range.
    int32_t PrivateHeaderLength() const override { return 6; }
    void BuildPrivateHeader(uint8_t* out, int64_t payloadStart, int32_t length) const override;
    long double DurationSeconds() const override;

    // Bytes of one sample of every channel: packets carry whole groups.
    int32_t SampleGroupBytes() const { return header_.BlockAlign; }

private:
    void TakeHeader(const TLPCMWaveHeader& header);

    TLPCMWaveHeader header_;
    bool headerDone_ = false;
    int64_t dataLeft_ = -1;  // sample bytes still to come; -1 unbounded
    int64_t frameBytes_ = 0; // bytes of one 1/600 s frame
    int64_t samples_ = 0;    // sample frames emitted
    int64_t frames_ = 0;     // audio frames opened
    int64_t unitFilled_ = 0; // bytes of the open frame so far
};

} // namespace korvane
