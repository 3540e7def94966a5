#pragma once
// kvenc's PCM sources: a WAVE file or the built-in test tone.
#include "KvencOptions.h"

#include "audio/MPEGAudioEncoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvane::kvenc {

// Sample frames handed out block by block, in the layout TMPEGAudioEncoder takes.
class TKvencAudioSource {
public:
    virtual ~TKvencAudioSource() = default;
    virtual int32_t Rate() const = 0;
    virtual int Channels() const = 0;
    // The test tone never ends; the caller decides how much of it to take.
    virtual bool Endless() const = 0;
    // Up to maxFrames sample frames; a block of no frames at the end. The data
    // stays valid until the next call.
    virtual TPCMBlock Read(int64_t maxFrames) = 0;
};

// A PCM WAVE file (8 or 16 bits, mono or stereo). Raises EWaveFileError for a
// malformed file and EAudioEncodeError for one the encoder cannot take.
std::unique_ptr<TKvencAudioSource> OpenWaveSource(const std::string& fileName);

// A sine tone of 16-bit samples at half of full scale, the same on every channel.
std::unique_ptr<TKvencAudioSource> MakeTestTone(int32_t rate = 44100, int channels = 2,
                                                double hertz = 1000.0);

} // namespace korvane::kvenc
