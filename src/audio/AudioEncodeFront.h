#pragma once
// Library entry points for writing MPEG-1 Layer I/II audio elementary streams:
// from a WAVE file to a file (the command-line front), and from PCM held in
// memory to any stream (the multiplexer and tests).
#include "audio/MPEGAudioEncoder.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace korvane {

struct TWaveFormat;

struct TAudioEncodeOptions {
    int Layer = 2;             // 1 or 2
    int BitRateKbps = 0;       // 0: 224 (Layer II) or 384 (Layer I), halved for one channel
    std::string Mode;          // "stereo", "joint", "dual", "mono"; empty: stereo for 2 channels, mono for 1
    int32_t OutputRate = 0;    // 32000, 44100, 48000; 0: the input's rate when allowed, else 44100
    int Emphasis = 0;          // 0 none, 1 50/15 us, 3 CCITT J.17 (2 is reserved)
    bool Crc = false;
    bool Copyright = false;
    bool Original = false;
    bool Private = false;
};

// Raised for options or input the front cannot use (message is for users).
class EAudioEncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Accepts a WAVE format the encoder can read: PCM, 8 or 16 bits, 1 or 2
// channels, a matching block alignment and a plausible rate. Raises
// EAudioEncodeError for a format it does not take and EWaveFileError for an
// inconsistent one.
void CheckEncodableWave(const TWaveFormat& format);

// "stereo" -> 0, "joint" -> 1, "dual" -> 2, "mono" -> 3; -1 for anything else.
int32_t ParseAudioChannelMode(const std::string& mode);

// "none"/"0" -> 0, "50/15"/"1" -> 1, "ccitt"/"3" -> 3; -1 for anything else.
int ParseEmphasis(const std::string& text);

// The encoder settings for the options and an input of that rate and channel
// count. Raises EAudioEncodeError for an unknown mode or layer; bit-rate and
// rate checks are left to TMPEGAudioEncoder (EMPEGAudioEncoderError).
TMPEGAudioEncoderConfig MakeAudioEncoderConfig(const TAudioEncodeOptions& options, int32_t inputRate,
                                               int inputChannels);

struct TAudioEncodeResult {
    int64_t InputSampleFrames = 0;
    int32_t InputRate = 0;
    int InputChannels = 0;
    int64_t OutputFrames = 0; // MPEG audio frames written
    int64_t OutputBytes = 0;
    TMPEGAudioEncoderConfig Config;
};

// Encodes a PCM WAVE file (8 or 16 bits, 1 or 2 channels) into an audio
// elementary stream file. Raises EWaveFileError for a malformed WAVE file,
// EAudioEncodeError for an unusable one, EMPEGAudioEncoderError for settings
// and stream errors for I/O failures; a partial output file is removed.
TAudioEncodeResult EncodeWaveFileToAudioStream(const std::string& wavePath, const std::string& outputPath,
                                               const TAudioEncodeOptions& options,
                                               const std::function<void(int64_t framesDone)>& progress = {});

// Encodes interleaved 16-bit PCM into output through TMPEGAudioEncoder
// (Create, BeginEncode, EncodeSamples in blocks, EndEncode); returns frames written.
int64_t EncodePcm16ToStream(TLargeStream& output, const TMPEGAudioEncoderConfig& config, const int16_t* samples,
                            int64_t sampleFrames, int channels, int32_t samplingRate);

} // namespace korvane
