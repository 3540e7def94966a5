#pragma once
// The wave format record shared by the WAVE reader, the audio decoder and the AVI
// audio stream: the fixed fields of a "fmt " / "strf" block, with the sub-format of
// WAVE_FORMAT_EXTENSIBLE resolved to the tag it stands for.
#include <cstddef>
#include <cstdint>

namespace korvane {

enum : uint16_t {
    WAVE_FORMAT_PCM = 1,
    WAVE_FORMAT_IEEE_FLOAT = 3,
    WAVE_FORMAT_EXTENSIBLE = 0xFFFE,
};

struct TWaveFormat {
    uint16_t FormatTag = 0;
    uint16_t Channels = 0;
    uint32_t SamplesPerSec = 0;
    uint32_t AvgBytesPerSec = 0;
    uint16_t BlockAlign = 0;
    uint16_t BitsPerSample = 0;
    // The tag, or for WAVE_FORMAT_EXTENSIBLE the tag its sub-format GUID stands
    // for; 0 when the GUID is not one of the tag-derived ones.
    uint16_t SubFormatTag = 0;
    // Bytes after the 18-byte record as the block declares them (cbSize).
    uint16_t ExtraSize = 0;
};
using TWaveFormatEx = TWaveFormat;

// The largest data chunk a RIFF WAVE file can hold: its RIFF size field is 32
// bits and counts the 36 header bytes after it. Every writer of a WAVE file, a
// temporary one included, refuses more before it writes anything.
constexpr int64_t kMaxWaveDataBytes = int64_t{0xFFFFFFFF} - 36;
inline bool WaveDataFits(int64_t dataBytes) {
    return dataBytes >= 0 && dataBytes <= kMaxWaveDataBytes;
}

// Reads the fixed fields of a format block of at least 16 bytes (the caller checks
// the size). The sub-format of an extensible block shorter than 40 bytes is 0.
TWaveFormat ParseWaveFormat(const uint8_t* block, size_t size);

} // namespace korvane
