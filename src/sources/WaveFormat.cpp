/*
 * Parses a wave format block of at least 16 bytes in little-endian order. It also reads the
 * extra-size field when 18 bytes are present. For the extensible tag, it takes the sub-format tag
 * from the GUID at byte 24 when its tail matches.
 */
#include "sources/WaveFormat.h"

#include "base/LittleEndian.h"

#include <cstring>

namespace korvane {

namespace {
// KSDATAFORMAT_SUBTYPE_* GUIDs carry a format tag in their first two bytes followed
// by these fourteen.
constexpr uint8_t kTagGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
} // namespace

TWaveFormat ParseWaveFormat(const uint8_t* f, size_t size) {
    TWaveFormat w;
    // Shorter input returns the default-constructed format.
    if (size < 16) return w;
    w.FormatTag = GetLE<uint16_t>(f);
    w.Channels = GetLE<uint16_t>(f + 2);
    w.SamplesPerSec = GetLE<uint32_t>(f + 4);
    w.AvgBytesPerSec = GetLE<uint32_t>(f + 8);
    w.BlockAlign = GetLE<uint16_t>(f + 12);
    w.BitsPerSample = GetLE<uint16_t>(f + 14);
    if (size >= 18) w.ExtraSize = GetLE<uint16_t>(f + 16);
    w.SubFormatTag = w.FormatTag;
    if (w.FormatTag == WAVE_FORMAT_EXTENSIBLE) {
        w.SubFormatTag = 0;
        // The sub-format GUID spans bytes 24..39, so 40 bytes are needed; a shorter block or a
        // different tail leaves SubFormatTag 0.
        if (size >= 40 && std::memcmp(f + 26, kTagGuidTail, sizeof kTagGuidTail) == 0)
            w.SubFormatTag = GetLE<uint16_t>(f + 24);
    }
    return w;
}

} // namespace korvane
