#pragma once
// What the first headers of an elementary stream say: the stream-information
// record of a video, MPEG audio or AC-3 stream, its one-line description and the
// default file extension of its kind.
#include "streams/LargeStream.h"
#include "video/VideoTypes.h"

#include <cstdint>
#include <string>

namespace korvane {

struct TMPEGVideoStreamInfo {
    int32_t HorizontalSize = 0;
    int32_t VerticalSize = 0;
    int32_t AspectRatioInformation = 0;
    int32_t FrameRateCode = 0;
    int64_t BitRate = 0;       // in units of 400 bit/s, extension included
    bool VBR = false;          // bit_rate all ones
    int32_t VbvBufferSize = 0; // in units of 16 KiBit, extension included
    bool ConstrainedParametersFlag = false;
    bool LoadIntraQuantiserMatrix = false;
    bool LoadNonIntraQuantiserMatrix = false;
    TQuantizeMatrix IntraQuantiserMatrix = kDefaultIntraQuantizeMatrix;       // natural order
    TQuantizeMatrix NonIntraQuantiserMatrix = kDefaultNonIntraQuantizeMatrix; // natural order
    bool MPEG2 = false;
    int32_t ProfileAndLevelIndication = 0;
    bool ProgressiveSequence = false;
    int32_t ChromaFormat = 1;
    bool LowDelay = false;
    int32_t FrameRateExtensionN = 0;
    int32_t FrameRateExtensionD = 0;
    bool DisplayExtension = false;
    int32_t VideoFormat = 0;
    bool ColourDescription = false;
    int32_t ColourPrimaries = 0;
    int32_t TransferCharacteristics = 0;
    int32_t MatrixCoefficients = 0;
    int32_t DisplayHorizontalSize = 0;
    int32_t DisplayVerticalSize = 0;

    // Pictures per second, frame-rate extensions included.
    long double FrameRate() const;
    // bit/s (bit_rate x 400), 64-bit.
    int64_t BitsPerSecond() const { return BitRate * 400; }
};

struct TMPEGAudioStreamInfo {
    int32_t BitrateIndex = 0;
    int32_t LayerField = 0; // 3 = Layer I, 2 = Layer II, 1 = Layer III
    int32_t ID = 1;         // 1 MPEG-1, 0 MPEG-2 lower sampling rates
    int32_t SamplingFrequency = 0;
    int32_t Mode = 0;
    int32_t BitRate = 0;      // kbit/s
    int32_t SamplingRate = 0; // Hz
    int32_t Layer() const { return 4 - LayerField; }
};

struct TAC3StreamInfo {
    int32_t SamplingRate = 0; // Hz
    int32_t BitRate = 0;      // kbit/s
};

// The stream-information record: Kind selects which part is meaningful
// (TMPEGStreamKind: 0 video, 1 MPEG audio, 2 AC-3).
struct TMPEGStreamInfo {
    int32_t Kind = -1;
    TMPEGVideoStreamInfo Video;
    TMPEGAudioStreamInfo Audio;
    TAC3StreamInfo AC3;
};

struct TMPEGStreamFormatText {
    std::string DefaultExtension;
    std::string Filter;
    std::string Description;
};

// Reads the record of the given kind from the stream's current position, which is
// restored afterwards. Raises "Illegal MPEG video stream" (0xD061200E), "Illegal MPEG
// audiostream" (0xD061200F) or "Illegal Dolby AC-3 stream" (0xD0612010).
TMPEGStreamInfo ReadStreamInfo(int32_t kind, TLargeStream& stream);
// The same over bytes in memory (a first packet's payload).
TMPEGStreamInfo ReadStreamInfo(int32_t kind, const uint8_t* data, size_t size);

TMPEGStreamFormatText Describe(const TMPEGStreamInfo& info);

// "Main Profile & Main Level (MP@ML)" and its kin.
std::string ProfileLevelText(int32_t profile, int32_t level);

// One MPEG audio frame header: false when the four bytes are not a usable header
// (no sync, reserved layer, free or bad bit rate, reserved sampling frequency).
struct TMPEGAudioFrameHeader {
    TMPEGAudioStreamInfo Info;
    bool Padding = false;
    int32_t FrameBytes = 0;
    int32_t SamplesPerFrame = 0;
};
bool DecodeMPEGAudioFrameHeader(const uint8_t* p, TMPEGAudioFrameHeader& out);

// The fixed code of a video start code value (00 00 01 xx).
enum : uint8_t {
    kPictureStartCode = 0x00,
    kUserDataStartCode = 0xB2,
    kSequenceHeaderCode = 0xB3,
    kSequenceErrorCode = 0xB4,
    kExtensionStartCode = 0xB5,
    kSequenceEndCode = 0xB7,
    kGroupStartCode = 0xB8,
};

} // namespace korvane
