#pragma once
// The media libraries' audio decoders behind a plain interface: one codec context
// chosen from a wave format record, its frame parser for byte-stream formats, and
// a conversion of every decoded frame to packed integer PCM. Positions are the
// caller's business; this layer only turns packets into sample frames.
#include "sources/WaveFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace korvane {

class EAudioCodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TAudioCodec {
public:
    // format: the parsed record; formatBlock/size: the whole block, whose bytes after
    // the record become the decoder's extra data. Raises EAudioCodecError when no
    // decoder takes the format.
    TAudioCodec(const TWaveFormat& format, const uint8_t* formatBlock, size_t size);
    ~TAudioCodec();
    TAudioCodec(const TAudioCodec&) = delete;
    TAudioCodec& operator=(const TAudioCodec&) = delete;

    // True for byte-stream formats (MPEG audio, AC-3, DTS, ADTS AAC) whose frames are
    // found by a parser; the others are decoded one block (or run of blocks) per packet.
    bool UsesParser() const;
    // 32 for floating-point sources (their precision survives), 16 otherwise.
    int OutputBits() const;
    // Channels and rate of the output: fixed by the first decoded frame (0 before).
    int OutputChannels() const;
    int OutputRate() const;

    // Splits bytes into frames; packet receives each frame with its duration in
    // sample frames (0 when the parser does not know). size 0 flushes the last one.
    using TPacketSink = std::function<void(const uint8_t* data, int size, int64_t duration)>;
    void Parse(const uint8_t* data, int size, const TPacketSink& packet);

    // Decodes one packet whose first sample frame is pts. pcm receives each decoded
    // frame as packed integers at the output channel count, with the position the
    // decoder gives it. Returns false when the decoder rejected the packet.
    using TPCMSink = std::function<void(int64_t pts, const uint8_t* pcm, int frames)>;
    bool Decode(const uint8_t* data, int size, int64_t pts, const TPCMSink& pcm);
    // Signals the end of the stream and delivers what the decoder still holds.
    void Drain(const TPCMSink& pcm);
    // Forgets all state (decoder, parser) before decoding from another position.
    void Reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace korvane
