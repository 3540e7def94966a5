#pragma once
// The fuzz body for WAVE files multiplexed as DVD LPCM, shared by the fuzz
// program and the corpus test: the header reader alone, then the whole file as
// the LPCM stream of a DVD multiplex beside a small synthetic MPEG-2 video.
// Refusals are fine; a crash, a sanitizer report or a hang is a finding.
#include "system/LPCMPacketizer.h"
#include "system/MPEGSystemEncoder.h"

#include <cstdint>
#include <exception>
#include <vector>

namespace korvane::fuzz {

// 720x480 MPEG-2 at 29.97 fps, 9.8 Mbit/s: two groups of 15 I and P pictures
// whose slices are filler (the multiplexer reads headers only).
inline std::vector<uint8_t> SyntheticDVDVideo() {
    std::vector<uint8_t> v;
    auto code = [&](uint8_t c) { v.insert(v.end(), {0, 0, 1, c}); };
    code(0xB3);
    const uint32_t rate = 24500, vbv = 112; // 400 bit/s and 2048-byte units
    v.insert(v.end(),
             {0x2D, 0x01, 0xE0, 0x24, static_cast<uint8_t>(rate >> 10), static_cast<uint8_t>(rate >> 2),
              static_cast<uint8_t>(((rate & 3) << 6) | 0x20 | (vbv >> 5)),
              static_cast<uint8_t>((vbv & 0x1F) << 3)});
    code(0xB5);
    v.insert(v.end(), {0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
    for (int group = 0; group < 2; ++group) {
        code(0xB8);
        v.insert(v.end(), {0x00, 0x08, 0x00, 0x00});
        for (int tr = 0; tr < 15; ++tr) {
            code(0x00);
            const int type = tr == 0 ? 1 : 2;
            v.insert(v.end(), {static_cast<uint8_t>(tr >> 2),
                               static_cast<uint8_t>(((tr & 3) << 6) | (type << 3)), 0xFF, 0xF8});
            code(0x01);
            v.insert(v.end(), tr == 0 ? 3000 : 700, 0x55);
        }
    }
    code(0xB7);
    return v;
}

inline int RunLPCMWaveInput(const uint8_t* data, size_t size, int64_t* outputBytes = nullptr) {
    try {
        TLPCMWaveHeader header;
        (void)ParseLPCMWaveHeader(data, size, false, header);
        (void)ParseLPCMWaveHeader(data, size, true, header);
    } catch (const std::exception&) {
    }
    static const std::vector<uint8_t> video = SyntheticDVDVideo();
    TLargeMemoryStream output;
    try {
        TMPEGSystemEncoder system(output, {0, MPEGSystemEncoder_StreamType_DVD});
        TLargeStream& v = system.CreateInput({MPEGStreamKind_Video, 0, 0});
        TLargeStream& a = system.CreateInput({MPEGStreamKind_LPCM, 0, 0});
        // Written in pieces, so headers and samples cross write boundaries.
        for (size_t at = 0; at < size; at += 1000)
            a.WriteBuffer(data + at, static_cast<int32_t>(std::min<size_t>(1000, size - at)));
        v.WriteBuffer(video.data(), static_cast<int32_t>(video.size()));
        system.EndEncode();
        if (outputBytes) *outputBytes = output.GetSize();
    } catch (const std::exception&) {
        if (outputBytes) *outputBytes = -1;
    }
    return 0;
}

} // namespace korvane::fuzz
