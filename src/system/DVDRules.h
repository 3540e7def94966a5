#pragma once
// What DVD-Video players take: picture sizes and rates, group lengths, the
// video peak rate and the audio formats. Each refusal names the rule it breaks.
#include "video/VideoTypes.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvane {

class EDVDRuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int32_t kDVDMuxRate = 25200;               // 10.08 Mbit/s in units of 50 bytes/s
constexpr int64_t kDVDMaxVideoBitRate = 9800000;     // bit/s
constexpr int32_t kDVDVideoBufferBytes = 232 * 1024; // P-STD video buffer
constexpr int32_t kDVDMPEGAudioBufferBytes = 4 * 1024;
constexpr int32_t kDVDPrivateBufferBytes = 58 * 1024; // private stream 1: AC-3 and LPCM together
constexpr int32_t kDVDMaxAudioStreams = 8;

// Frame rate codes of the two DVD systems.
constexpr int32_t kDVDFrameRateNTSC = 4; // 29.97
constexpr int32_t kDVDFrameRatePAL = 3;  // 25

// Largest group of pictures for a frame rate code (18 for 29.97, 15 for 25; 0 for other rates).
int32_t DVDMaxGopPictures(int32_t frameRateCode);

// Raise EDVDRuleError. Values of 0 (or a negative peak) are not checked.
void CheckDVDVideo(int32_t width, int32_t height, int32_t frameRateCode, bool mpeg2, int64_t peakBitRate);
void CheckDVDGop(int32_t frameRateCode, int32_t pictures);
// kind: TMPEGStreamKind; layer only for MPEG audio.
void CheckDVDAudio(int32_t kind, int32_t sampleRate, int32_t layer);

// The settings of a video encoder that is to write a DVD stream, checked before
// anything is encoded: size, rate, peak and the group length it will write.
void CheckDVDVideoConfig(const TMPEGVideoEncoder_Config& config);

} // namespace korvane
